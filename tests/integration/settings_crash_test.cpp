// settings.json under a crash and a full disk: the process is killed at random
// moments in the middle of many saves, and a save on a full file system fails;
// either way the file stays a valid JSON object with the user's other keys.
#include "settings/kv_store.hpp"
#include "file_io.hpp"
#include "private_mounts.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path scratch(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The user's own keys; a larger file makes each save take longer, so more
// kills land inside one.
json user_keys()
{
    return json { { "profile", { { "name", "Anna" }, { "recent", { 1, 2, 3 } } } },
        { "notes", std::string(256 * 1024, 'n') } };
}

// The temporary files of saves that never finished, beside `file`.
std::vector<fs::path> unfinished_saves(const fs::path& file)
{
    std::vector<fs::path> found;
    std::error_code ec;
    std::string prefix = "." + file.filename().string() + ".";
    for (auto it = fs::directory_iterator(file.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix))
            found.push_back(it->path());
    }
    return found;
}

TEST(SettingsCrash, KillsDuringSavesLeaveAValidFileWithTheOtherKeys)
{
    fs::path file = scratch("settings-crash") / "settings.json";
    json const user = user_keys();
    {
        KeyValueStore store(file);
        for (auto const& [key, value] : user.items())
            store.set(key, value);
        store.set("closeAction", "tray");
        ASSERT_TRUE(store.save());
    }
    unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> saves_before_kill(0, 6);
    int mid_write = 0;

    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            KeyValueStore store(file);
            for (int i = 0;; ++i) {
                store.set("closeAction", i % 2 ? "quit" : "tray");
                store.set("counter", i);
                if (!store.save())
                    ::_exit(1);
                if (::write(progress[1], "s", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(progress[1]);
        // Wait for some saves to finish, then kill the writer in the next
        // one, once its temporary file is there.
        int wanted = saves_before_kill(random);
        char byte;
        for (int seen = 0; seen < wanted && ::read(progress[0], &byte, 1) == 1; ++seen) { }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (unfinished_saves(file).empty() && std::chrono::steady_clock::now() < deadline) { }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(progress[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer failed on its own";
        // A temporary file left behind: the kill landed in the middle of a save.
        auto left = unfinished_saves(file);
        mid_write += !left.empty();
        for (auto const& path : left)
            fs::remove(path);

        json saved = json::parse(test::read_file(file), nullptr, false);
        ASSERT_TRUE(saved.is_object()) << "round " << round << ": not a JSON object";
        for (auto const& [key, value] : user.items())
            ASSERT_EQ(saved.value(key, json()), value) << "round " << round << ": lost " << key;
        ASSERT_TRUE(saved.value("closeAction", json()).is_string()) << "round " << round;
    }
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
    // Otherwise every kill came between saves, and the rounds showed nothing.
    EXPECT_GE(mid_write, 1) << "no kill of " << rounds << " landed in the middle of a save";
    std::printf("%d of %d kills landed in the middle of a save\n", mid_write, rounds);
}

constexpr uid_t nobody = 65534;

// Runs in a child process with a private mount namespace so the small file
// system never outlives the test; as "nobody" first when `drop_root`. Returns
// 0 on success, 77 when no file system can be mounted here, or the failed step.
int full_disk_scenario(const fs::path& dir, bool drop_root)
{
    // Changing the user makes the process undumpable, which would leave its
    // /proc/self maps to root.
    if (drop_root
        && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0
            || ::prctl(PR_SET_DUMPABLE, 1) != 0))
        return 9;
    if (!test::enter_private_mounts() || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        return 77;
    fs::path file = dir / "settings.json";
    {
        KeyValueStore store(file);
        store.set("profile", "Anna");
        store.set("closeAction", "tray");
        if (!store.save())
            return 2;
    }
    std::string before = test::read_file(file);

    // Fill the file system to the last byte.
    FILE* filler = std::fopen((dir / "filler").c_str(), "w");
    if (!filler)
        return 3;
    std::setvbuf(filler, nullptr, _IONBF, 0);
    std::string chunk(4096, 'f');
    while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size()) { }
    while (std::fwrite("f", 1, 1, filler) == 1) { }
    std::fclose(filler);

    KeyValueStore store(file);
    store.set("closeAction", "quit");
    store.set("history", std::string(16 * 1024, 'h'));
    if (store.save()) {
        std::fputs("a save on a full disk reported success\n", stderr);
        return 4;
    }
    if (test::read_file(file) != before) {
        std::fputs("the failed save changed settings.json\n", stderr);
        return 5;
    }
    for (auto const& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != "settings.json" && entry.path().filename() != "filler") {
            std::fprintf(stderr, "left behind: %s\n", entry.path().c_str());
            return 6;
        }
    }
    // With room again, the values kept in memory are saved.
    fs::remove(dir / "filler");
    if (!store.save())
        return 7;
    json saved = json::parse(test::read_file(file), nullptr, false);
    if (saved.value("profile", "") != "Anna" || saved.value("closeAction", "") != "quit")
        return 8;
    return 0;
}

TEST(SettingsCrash, ASaveOnAFullDiskLeavesTheOldFile)
{
    struct Row {
        const char* name;
        bool drop_root;
    };
    std::vector<Row> rows = { { "as the test's user", false } };
    // Under root, the same again as an ordinary user: the small file system
    // then comes from a user namespace.
    if (::geteuid() == 0)
        rows.push_back({ "as an ordinary user", true });
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // An ordinary user must reach the directory: a fresh one in /tmp, not
        // below the test's private (root-only) temporary directory.
        char pattern[] = "/tmp/kvops-full-XXXXXX";
        fs::path dir = row.drop_root ? fs::path(::mkdtemp(pattern)) : scratch("settings-full");
        if (row.drop_root) {
            ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
        }
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(full_disk_scenario(dir, row.drop_root));
        int status = 0;
        ::waitpid(child, &status, 0);
        if (row.drop_root)
            fs::remove_all(dir);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no permission to mount a small file system here, not even in a user namespace";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed at step " << WEXITSTATUS(status);
    }
}

} // namespace
} // namespace kv
