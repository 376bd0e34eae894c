/*
 * Picks a folder and creates an empty, uniquely named AVI file in it, closing the descriptor so
 * that only the path is returned.
 */
#include "streams/avi/TempAviFile.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Quadrel {

namespace {

bool isFolder(const char* path) {
    struct stat st {};
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string createTempAviFile(const char* fallbackDir) {
    const char* dir = std::getenv("TMPDIR");
    if (!isFolder(dir)) {
        dir = fallbackDir != nullptr ? fallbackDir : P_tmpdir;
    }
    std::string path = dir;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += "~qdXXXXXX.avi";
    // The 4 is the length of ".avi", which tells mkstemps that the six X characters stand just
    // before that suffix.
    int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return path;
}

} // namespace Quadrel
