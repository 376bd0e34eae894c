// scenora-cli: finds the cuts of AVI movies and writes the scenes out.
#include "cli/CliRun.h"
#include "detection/QuadrelEngine.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    cli::installInterruptHandler();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return cli::runCli(args, makeQuadrelEngine, std::cout, std::cerr, isatty(STDERR_FILENO));
}
