// The folder update files are downloaded into: made private (0700) when it
// is ours, refused when it is a link, not a folder, or another user's, and
// nothing is ever written or removed through such a folder.
#include "minisign_tool.hpp"
#include "updater/downloaded_file.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::updater {
namespace {

unsigned mode_of(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

size_t entries_in(const std::string& directory)
{
    size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(directory, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

TEST(PrivateDownloadDir, OursIsMadePrivateAnythingElseIsRefused)
{
    struct Case {
        const char* name;
        // Prepares the folder to use below `root`; returns its path.
        std::function<std::string(const test::TempDir& root)> prepare;
        const char* error; // null: accepted and made 0700; else the message's end
    };
    const Case cases[] = {
        { "missing, two levels deep", [](auto& root) { return root / "cache/updates"; }, nullptr },
        { "ours, open to all",
            [](auto& root) {
                ::mkdir((root / "updates").c_str(), 0777);
                ::chmod((root / "updates").c_str(), 0777);
                return root / "updates";
            },
            nullptr },
        { "a link to a folder of ours",
            [](auto& root) {
                ::mkdir((root / "elsewhere").c_str(), 0700);
                ::symlink((root / "elsewhere").c_str(), (root / "updates").c_str());
                return root / "updates";
            },
            // O_NOFOLLOW with O_DIRECTORY: a link is not taken for a folder.
            ": Not a directory" },
        { "a file",
            [](auto& root) {
                test::write_file(root / "updates", "x");
                return root / "updates";
            },
            ": Not a directory" },
        { "another user's",
            [](auto& root) {
                // Under root, a folder given away; otherwise root's own "/".
                if (::geteuid() != 0)
                    return std::string("/");
                ::mkdir((root / "updates").c_str(), 0755);
                if (::chown((root / "updates").c_str(), 65534, 65534) != 0)
                    return std::string();
                return root / "updates";
            },
            " belongs to another user" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        std::string directory = c.prepare(root);
        ASSERT_FALSE(directory.empty());
        unsigned mode_before = mode_of(directory);
        // A file named like an update an earlier run left, wherever the
        // folder leads (where a file can be put there).
        const std::string left_over = directory + "/update-0123456789abcdef";
        if (std::filesystem::exists(directory))
            test::write_file(left_over, "x");
        const bool placed = std::filesystem::exists(left_over);

        // In the order of a download: earlier files go, then the new one comes.
        remove_stale_downloads(directory);
        auto made = make_private_dir(directory);
        auto file = DownloadedFile::create(directory);
        if (!c.error) {
            ASSERT_TRUE(made) << made.error().message;
            ASSERT_TRUE(file) << file.error().message;
            EXPECT_EQ(mode_of(directory), 0700u);
            EXPECT_FALSE(std::filesystem::exists(left_over)) << "an earlier run's file was kept";
            continue;
        }
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().message.ends_with(c.error)) << made.error().message;
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().message, made.error().message);
        // Left as it was: nothing written or removed through it.
        EXPECT_EQ(mode_of(directory), mode_before);
        EXPECT_EQ(std::filesystem::exists(left_over), placed) << "a file was removed through the folder";
        if (std::filesystem::exists(root / "elsewhere")) {
            EXPECT_EQ(entries_in(root / "elsewhere"), placed ? 1u : 0u);
        }
    }
}

} // namespace
} // namespace kv::updater
