// UpdaterState: the state view, single flight, run outcomes and hand-over of
// the ready update (whose file goes away with it).
#include "minisign_tool.hpp"
#include "updater/update_state.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kv::updater {
namespace {

using namespace std::chrono;

// Reports whether anything exists at path by whether stat succeeds; the tests use it to see
// whether an update's downloaded file has been deleted.
bool exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

class UpdaterStateTest : public ::testing::Test {
protected:
    // Creates a new DownloadedFile under dir/updates and moves it into the returned ReadyUpdate,
    // so the file goes wherever that value is moved.
    ReadyUpdate ready(const std::string& version)
    {
        auto file = DownloadedFile::create(dir / "updates");
        EXPECT_TRUE(file);
        UpdateDescriptor descriptor;
        descriptor.version = version;
        return ReadyUpdate { descriptor, std::move(*file) };
    }

    test::TempDir dir;
    UpdaterState state { "0.1.0" };
    // 1,700,000,000,123 ms plus 999 µs. The extra microseconds let the tests confirm that
    // lastCheckMs is cut down to 1700000000123 rather than rounded up.
    const system_clock::time_point now = system_clock::time_point(milliseconds(1'700'000'000'123) + microseconds(999));
};

TEST_F(UpdaterStateTest, FreshViewHasAllKeysInOrder)
{
    // Dumping the ordered JSON keeps insertion order, so this literal fixes both the key order and
    // that unset fields appear as null rather than being left out.
    EXPECT_EQ(state.snapshot().dump(),
        R"({"channel":"download","current":"0.1.0","checking":false,"lastCheckMs":null,"lastError":null,"readyVersion":null})");
    EXPECT_FALSE(state.has_ready());
    EXPECT_FALSE(state.take_ready());
}

// Eight threads race on try_begin_run and exactly one may win, so starting a run has to be an
// atomic check-and-set. While that run is in flight, checking is true and lastCheckMs stays null.
// Only finish_run records the time and frees the state for the next run.
TEST_F(UpdaterStateTest, RunsOneAtATime)
{
    std::atomic<int> begun = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { begun += state.try_begin_run() ? 1 : 0; });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(state.snapshot()["checking"], true);
    EXPECT_EQ(state.snapshot()["lastCheckMs"], nullptr);
    state.finish_run(NoUpdate {}, now);
    EXPECT_EQ(state.snapshot()["checking"], false);
    EXPECT_TRUE(state.try_begin_run());
}

TEST_F(UpdaterStateTest, OutcomesInSequence)
{
    // All steps act on one shared state in order, so each case's expectations depend on every case
    // before it.
    enum class Step { Fail, NoUpdate, Download, Take };
    struct Case {
        const char* name;
        Step step;
        const char* argument; // failure text or version
        bool is_new;
        const char* last_error; // nullptr: null
        const char* ready_version; // nullptr: null
    };
    static constexpr Case cases[] = {
        { "failure sets the error", Step::Fail, "boom", false, "boom", nullptr },
        { "a newer failure replaces it", Step::Fail, "bang", false, "bang", nullptr },
        { "no update clears the error", Step::NoUpdate, nullptr, false, nullptr, nullptr },
        { "failure again", Step::Fail, "boom", false, "boom", nullptr },
        { "download clears the error and is new", Step::Download, "0.2.0", true, nullptr, "0.2.0" },
        { "no update keeps the ready one", Step::NoUpdate, nullptr, false, nullptr, "0.2.0" },
        { "failure keeps the ready one", Step::Fail, "late", false, "late", "0.2.0" },
        { "install takes it", Step::Take, "0.2.0", false, "late", nullptr },
        { "same version again is not new", Step::Download, "0.2.0", false, nullptr, "0.2.0" },
        { "newer version replaces it", Step::Download, "0.3.0", true, nullptr, "0.3.0" },
    };
    // Every step other than Take first begins a run, because finish_run is meant to close a run
    // that try_begin_run opened.
    for (const auto& c : cases) {
        if (c.step == Step::Take) {
            auto taken = state.take_ready();
            ASSERT_TRUE(taken) << c.name;
            EXPECT_EQ(taken->descriptor.version, c.argument) << c.name;
        } else {
            ASSERT_TRUE(state.try_begin_run()) << c.name;
            bool is_new = false;
            if (c.step == Step::Fail)
                is_new = state.finish_run(CheckFailed { c.argument }, now);
            else if (c.step == Step::NoUpdate)
                is_new = state.finish_run(NoUpdate {}, now);
            else
                is_new = state.finish_run(ready(c.argument), now);
            // is_new is true only for downloads whose version differs from the last one made
            // ready; 0.2.0 downloaded again after being taken still counts as not new.
            EXPECT_EQ(is_new, c.is_new) << c.name;
            // Every finished run records the time, whatever its outcome, cut to whole
            // milliseconds: 1700000000123 ms plus 999 µs gives 1700000000123.
            EXPECT_EQ(state.snapshot()["lastCheckMs"], 1'700'000'000'123u) << c.name;
        }
        auto view = state.snapshot();
        EXPECT_EQ(view["checking"], false) << c.name;
        EXPECT_EQ(view["lastError"], c.last_error ? nlohmann::ordered_json(c.last_error) : nullptr) << c.name;
        EXPECT_EQ(view["readyVersion"], c.ready_version ? nlohmann::ordered_json(c.ready_version) : nullptr) << c.name;
        EXPECT_EQ(state.has_ready(), c.ready_version != nullptr) << c.name;
        if (c.ready_version) {
            EXPECT_TRUE(state.ready_matches(c.ready_version)) << c.name;
        }
        // ready_matches compares whole versions, so the prefix 0.2 never matches a ready 0.2.0 or
        // 0.3.0.
        EXPECT_FALSE(state.ready_matches("0.2")) << c.name;
    }
}

// The state owns the ready update's file. A newer download replaces the older one and deletes its
// file, and take_ready hands ownership out, so the file lasts until the taken value is destroyed
// when the inner block closes.
TEST_F(UpdaterStateTest, ReplacedAndTakenFilesAreRemovedWhenDropped)
{
    auto first = ready("0.2.0");
    std::string first_path = first.file.path();
    state.try_begin_run();
    state.finish_run(std::move(first), now);
    EXPECT_TRUE(exists(first_path));

    auto second = ready("0.3.0");
    std::string second_path = second.file.path();
    state.try_begin_run();
    state.finish_run(std::move(second), now);
    EXPECT_FALSE(exists(first_path)) << "the replaced update's file stays behind";

    {
        auto taken = state.take_ready();
        ASSERT_TRUE(taken);
        EXPECT_TRUE(exists(second_path));
    }
    EXPECT_FALSE(exists(second_path)) << "the taken update's file stays behind";
}

TEST(UnixMillis, RoundsDownAndClampsAtTheEpoch)
{
    // 1,999 µs gives 1 ms, so the conversion rounds down; five seconds before the epoch gives 0
    // rather than a wrapped-round unsigned value.
    EXPECT_EQ(unix_millis(system_clock::time_point(microseconds(1'999))), 1u);
    EXPECT_EQ(unix_millis(system_clock::time_point(seconds(-5))), 0u);
}

} // namespace
} // namespace kv::updater
