// Temporary files are created at once, private to the user, under names nobody can guess.
#include "avi_write_util.h"
#include "platform/replacefile.h"
#include "platform/tempfile.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

using writetest::ScratchDir;

// Exercises platform::createTempFile and platform::ReplacingFile on the real file system; tests
// that write files do so in a ScratchDir. A replacement runs in a fixed order: construct it on the
// target, write through path(), then call commit(), and leaving the scope without a commit has to
// drop the new text. The helpers put and slurp move whole files, and privateFiles counts leftovers
// by their name prefix. Umask and TMPDIR belong to the whole process, so the tests that change
// them put them back before an assertion can return early.
TEST(TempFile, CreatesPrivateFilesWithPrefixAndSuffix) {
    ScratchDir dir;
    const auto a = platform::createTempFile(dir.path.c_str());
    const auto b = platform::createTempFile(dir.path.c_str());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const std::string& p : {*a, *b}) {
        const std::string name = std::filesystem::path(p).filename().string();
        EXPECT_EQ(name.substr(0, 3), "~qd");
        EXPECT_EQ(name.substr(name.size() - 4), ".avi");
        EXPECT_EQ(std::filesystem::path(p).parent_path(), dir.path);
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        // Masking with 0777 drops the file type bits that st_mode also carries; 0600 is read and
        // write for the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
}

TEST(TempFile, FolderFromEnvironmentWhenNoneGiven) {
    ScratchDir dir;
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", dir.path.c_str(), 1);
    const auto p = platform::createTempFile(nullptr);
    // An unset variable is unset again rather than set to an empty string, which is a different
    // state.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(p);
    EXPECT_EQ(std::filesystem::path(*p).parent_path(), dir.path);
}

TEST(TempFile, MissingFolderFails) {
    EXPECT_FALSE(platform::createTempFile("/nonexistent-folder"));
}

} // namespace

// Files replaced whole: the older file stays until the new one is complete, with its mode and
// the links that lead to it.
namespace {

// A file that can't be opened reads as an empty string, so a test that cares whether it exists has
// to check that separately.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller's next step. An existing file is truncated first.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t privateFiles(const std::filesystem::path& folder) {
    std::size_t n = 0;
    // rfind with start 0 can match only at the beginning of the name, and the comparison adds 1 or
    // 0.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        n += e.path().filename().string().rfind("~qd", 0) == 0;
    return n;
}

TEST(ReplacingFile, TheOlderFileStaysUntilTheCommitAndKeepsItsMode) {
    ScratchDir dir;
    const std::string target = dir.file("movie.avi");
    put(target, "older");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    {
        platform::ReplacingFile out(target, ".avi");
        ASSERT_FALSE(out.path().empty());
        EXPECT_NE(out.path(), target);
        put(out.path(), "newer");
        // The new text is already on disk here, but under the private name; until commit() the
        // target must still read as before.
        EXPECT_EQ(slurp(target), "older");
        EXPECT_EQ(out.commit(), 0);
    }
    EXPECT_EQ(slurp(target), "newer");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    {
        // No commit here: the end of the scope must remove the private file and leave the target
        // as it was, which the next two checks confirm.
        platform::ReplacingFile abandoned(target, ".avi");
        put(abandoned.path(), "never");
    }
    EXPECT_EQ(slurp(target), "newer");
    EXPECT_EQ(privateFiles(dir.path), 0u);
    // A new file gets the umask's permissions, not the private file's 0600.
    const mode_t mask = umask(022);
    {
        platform::ReplacingFile fresh(dir.file("fresh.txt"), ".tmp");
        put(fresh.path(), "x");
        EXPECT_EQ(fresh.commit(), 0);
    }
    umask(mask);
    ASSERT_EQ(stat(dir.file("fresh.txt").c_str(), &st), 0);
    // 0666 less the umask 022 gives 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(ReplacingFile, LinksAreFollowedAndKept) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path / "real");
    put(dir.file("real/file.txt"), "older");
    std::filesystem::create_symlink("real/file.txt", dir.path / "one");
    // A chain of two: "two" holds an absolute path to "one", whose relative target has to be
    // resolved against the folder of the link itself.
    std::filesystem::create_symlink(dir.path / "one", dir.path / "two");
    std::filesystem::create_symlink("real/new.txt", dir.path / "dangling");
    EXPECT_EQ(platform::followLinks(dir.file("two")), dir.file("real/file.txt"));
    // The link's target doesn't exist yet, but its path must still come back so that the file can
    // be created there.
    EXPECT_EQ(platform::followLinks(dir.file("dangling")), dir.file("real/new.txt"));
    EXPECT_EQ(platform::followLinks(dir.file("plain")), dir.file("plain"));
    for (const char* link : {"two", "dangling"}) {
        platform::ReplacingFile out(dir.file(link), ".tmp");
        // The private file belongs beside the real target, not beside the link.
        EXPECT_EQ(std::filesystem::path(out.path()).parent_path(), dir.path / "real");
        put(out.path(), link);
        EXPECT_EQ(out.commit(), 0);
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path / link));
        EXPECT_EQ(slurp(dir.file(link)), link);
    }
}

TEST(ReplacingFile, DevicesAreWrittenInPlaceOnlyWhenAsked) {
    // Without the third argument a device is refused: path() is empty and error() holds the
    // reason.
    platform::ReplacingFile refused("/dev/null", ".tmp");
    EXPECT_TRUE(refused.path().empty());
    EXPECT_NE(refused.error(), 0);
    platform::ReplacingFile direct("/dev/null", ".tmp", platform::ReplacingFile::Devices::direct);
    EXPECT_EQ(direct.path(), "/dev/null");
    EXPECT_EQ(direct.commit(), 0);
}

TEST(ReplacingFile, StalePrivateFilesOfOursGoOnTheNextWrite) {
    ScratchDir dir;
    const std::time_t twoDaysAgo = std::time(nullptr) - 2 * 86400;
    auto make = [&](const std::string& name, bool old) {
        put(dir.file(name), "left");
        if (old) {
            const utimbuf times{twoDaysAgo, twoDaysAgo};
            utime(dir.file(name).c_str(), &times);
        }
    };
    make("~qdAb12Cd.avi", true);  // a killed save's
    make("~qdXy34Zw.tmp", true);  // a killed index write's
    make("~qdRecent.avi", false); // a save that may still run
    make("~qdmine.txt", true);    // not a name we give
    make("other.avi", true);
    // The link's own time is fresh while the file it leads to is two days old, and its name has
    // six characters after the prefix like the stale ones; it must survive.
    std::filesystem::create_symlink("other.avi", dir.path / "~qdLinkss.avi");
    {
        platform::ReplacingFile out(dir.file("movie.avi"), ".avi");
        EXPECT_EQ(out.commit(), 0);
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        left.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted; '~' comes after the letters in
    // ASCII, which puts the prefixed names last.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"movie.avi", "other.avi", "~qdLinkss.avi",
                                              "~qdRecent.avi", "~qdmine.txt"}));
}

} // namespace
