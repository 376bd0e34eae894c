// Temporary files that no other user can predict or take over: the file is created atomically
// (O_EXCL, mode 0600) under a random name, so a later open of the name opens our own file.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Creates an empty file named <folder>/<prefix>XXXXXX<suffix> and returns its path. folder null
// or empty: TMPDIR, then TMP, then /tmp. Nothing on failure (errno tells why).
std::optional<std::string> createTempFile(const char* folder = nullptr, const char* prefix = "~qd",
                                          const char* suffix = ".avi");

} // namespace platform
