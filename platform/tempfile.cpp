/*
 * Builds a name pattern from folder, prefix and suffix and lets mkstemps fill in the random part
 * while creating the file.
 */
#include "platform/tempfile.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string tempFolder(const char* folder) {
    if (folder && *folder)
        return folder;
    for (const char* name : {"TMPDIR", "TMP"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "/tmp";
}

} // namespace

std::optional<std::string> createTempFile(const char* folder, const char* prefix,
                                          const char* suffix) {
    std::string path = tempFolder(folder);
    if (path.back() != '/')
        path += '/';
    path += prefix ? prefix : "";
    path += "XXXXXX";
    const std::string tail = suffix ? suffix : "";
    path += tail;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // mkstemps overwrites the six X in the buffer and finds them by the length of the suffix
    // behind them, 4 for ".avi".
    const int fd = mkstemps(name.data(), static_cast<int>(tail.size()));
    if (fd < 0)
        return std::nullopt;
    // The file stays, empty; callers open it again by name.
    close(fd);
    return std::string(name.data());
}

} // namespace platform
