// Files that take the place of an older file only when complete: the data goes to a private
// temporary file beside the target (see tempfile.h), which is renamed over the target at the
// end. A failed, stopped or killed write leaves the older file as it was.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

class ReplacingFile {
public:
    enum class Devices {
        refuse, // a target that is not a regular file fails to open
        direct, // devices and pipes (standard output, /dev/null) are written in place
    };
    // Prepares the write of `path` (suffix: the private file's, e.g. ".avi"). A symbolic link
    // is followed: the file it names is replaced and the link stays. Stale private files of
    // this user left in that folder by an earlier killed write are removed first (once per
    // folder and process).
    ReplacingFile(const std::string& path, const char* suffix, Devices devices = Devices::refuse);
    // Removes the private file unless it was committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The file to write: the private file, or the target itself when written in place. Empty
    // when none could be made; error() tells why.
    const std::string& path() const { return m_path; }
    // The file that is replaced: the target with its links followed.
    const std::string& target() const { return m_target; }
    int error() const { return m_error; }
    // Gives the written file the older file's permissions (a new file those of the umask) and
    // renames it over the target. 0 or an errno value.
    int commit();

private:
    std::string m_target;
    std::string m_path;
    bool m_private = false;
    mode_t m_mode = 0644;
    int m_error = 0;
};

// Where a write of `path` lands: the file its chain of symbolic links ends at (the path
// itself when it is no link), also when that file does not exist yet.
std::string followLinks(const std::string& path);

// Removes the private files of this user's writes (~qd…) in `folder` that have not changed for
// a day: what a killed save leaves behind. Files of other users, other names, links and recent
// files (a save still running) stay.
void removeStaleTempFiles(const std::string& folder);

} // namespace platform
