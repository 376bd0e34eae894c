// Running outside programs from tests: ffmpeg and ffprobe are the independent judges of the
// files the program writes, and the fixture scripts make the movies the tests read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace scenora_test {

// s in single quotes for a shell command line.
inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The standard output of a shell command (its arguments quoted by the caller), byte for byte.
// status: the exit status, -1 when the command could not run or did not exit.
inline std::vector<std::uint8_t> runBytes(const std::string& command, int* status = nullptr) {
    std::vector<std::uint8_t> out;
    if (status) {
        *status = -1;
    }
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        return out;
    }
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    const int rc = pclose(p);
    if (status) {
        *status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

// The standard output of a shell command as text.
inline std::string run(const std::string& command, int* status = nullptr) {
    const std::vector<std::uint8_t> out = runBytes(command, status);
    return std::string(out.begin(), out.end());
}

// What ffprobe prints for the file with the arguments given (errors only on its stderr).
inline std::string ffprobe(const std::string& arguments, const std::string& path) {
    return run("ffprobe -v error " + arguments + " " + shellQuote(path));
}

} // namespace scenora_test
