/*
 * Replaces a file in one step: the data is written to a private file in the target's own folder,
 * which is then renamed over the target. The constructor follows links, chooses between a private
 * file and writing in place, and keeps the permissions to apply. The caller writes to path() and
 * then calls commit(). Without a successful commit the destructor deletes the private file, and
 * what a killed process left is swept up by a later run.
 */
#include "platform/replacefile.h"

#include "platform/tempfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kPrefix = "~qd";
constexpr std::time_t kStaleSeconds = 24 * 60 * 60;

std::string folderOf(const std::string& path) {
    const std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : ".";
}

// A name createTempFile gives: the prefix, six random characters and an extension.
bool isPrivateName(const char* name) {
    const std::string n(name);
    if (n.compare(0, 3, kPrefix) != 0 || n.size() < 3 + 6 + 2)
        return false;
    for (std::size_t i = 3; i < 9; ++i)
        if (!std::isalnum(static_cast<unsigned char>(n[i])))
            return false;
    const std::string ext = n.substr(9);
    return ext == ".avi" || ext == ".tmp" || ext == ".png" || ext == ".jpg";
}

} // namespace

std::string followLinks(const std::string& path) {
    std::filesystem::path p(path);
    // The bound ends a circle of links such as a -> b -> a, which would otherwise loop forever.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(p, ec))
            break;
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec)
            break;
        // A relative link counts from the folder that holds it: /a/b pointing to c/d gives /a/c/d.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p.string();
}

void removeStaleTempFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::time_t now = std::time(nullptr);
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(dir)) {
        if (!isPrivateName(e->d_name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The status is that of the entry itself, not of what a link points to, so a symbolic link
        // fails S_ISREG and stays.
        if (S_ISREG(st.st_mode) && st.st_uid == me && now - st.st_mtime > kStaleSeconds)
            ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

ReplacingFile::ReplacingFile(const std::string& path, const char* suffix, Devices devices)
    : m_target(followLinks(path)) {
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // In-place writing leaves m_private false, so neither commit() nor the destructor renames
        // or deletes the device.
        if (devices == Devices::direct)
            m_path = m_target;
        else
            m_error = EINVAL;
        return;
    }
    // The umask can be read only by setting it, hence the second call that puts it back. With 022
    // a new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    m_mode = exists ? st.st_mode & 07777 : 0666 & ~mask;
    const std::string folder = folderOf(m_target);
    {
        // Once per folder and process: a run that writes many pictures reads the folder once.
        static std::mutex lock;
        static std::set<std::string> cleaned;
        std::lock_guard<std::mutex> hold(lock);
        if (cleaned.insert(folder).second)
            removeStaleTempFiles(folder);
    }
    if (const auto temp = createTempFile(folder.c_str(), kPrefix, suffix)) {
        m_path = *temp;
        m_private = true;
    } else {
        m_error = errno ? errno : EIO;
    }
}

ReplacingFile::~ReplacingFile() {
    if (m_private)
        std::remove(m_path.c_str());
}

int ReplacingFile::commit() {
    if (m_error || !m_private)
        return m_error;
    // Permissions come first, so the target's name never shows the temporary file's 0600.
    if (::chmod(m_path.c_str(), m_mode) != 0 || std::rename(m_path.c_str(), m_target.c_str()) != 0)
        return m_error = errno ? errno : EIO;
    // The private name is gone after the rename; the destructor must not remove it.
    m_private = false;
    return 0;
}

} // namespace platform
