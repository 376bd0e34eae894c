// Temporary files are created at once, private to the user, under names nobody can guess.
#include "avi_write_util.h"
#include "platform/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using writetest::ScratchDir;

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
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
}

TEST(TempFile, FolderFromEnvironmentWhenNoneGiven) {
    ScratchDir dir;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", dir.path.c_str(), 1);
    const auto p = platform::createTempFile(nullptr);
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
