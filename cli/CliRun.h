// The scenora-cli program over a movie engine, so that it can be run from tests.
#pragma once

#include "detection/MovieEngine.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// Runs the tool with args (without the program name); returns the exit status: 0 success,
// 2 usage error, 1 library or file error.
int runCli(const std::vector<std::string>& args, std::unique_ptr<IMovieEngine> engine,
           std::ostream& out, std::ostream& err, bool progressOnTerminal);

// Ctrl-C: stops detection, aborts a save. Installed by main().
void installInterruptHandler();

} // namespace cli
