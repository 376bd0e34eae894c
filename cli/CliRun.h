// The scenora-cli program over movie engines, so that it can be run from tests.
#pragma once

#include "detection/MovieEngine.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// Makes the engine of one movie; each movie gets its own.
using EngineFactory = std::function<std::unique_ptr<IMovieEngine>()>;

// Runs the tool with args (without the program name); returns the exit status: 0 success,
// 1 library or file error, 2 usage error, 128 + the signal for a run stopped by SIGINT,
// SIGTERM or SIGHUP; with several movies the highest of theirs. progressOnTerminal: stderr is
// a terminal, so the progress line may show.
int runCli(const std::vector<std::string>& args, const EngineFactory& engines, std::ostream& out,
           std::ostream& err, bool progressOnTerminal);

// SIGINT, SIGTERM and SIGHUP stop a detection and abort a save. Installed by main().
void installInterruptHandler();

} // namespace cli
