// The key-value store on real files in a temporary home: loading, keeping
// unknown keys, setting an unusable file aside, and where the files live.
#include "settings/kv_store.hpp"

#include "base/json_nesting.hpp"
#include "file_io.hpp"
#include "temp_home.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test a fresh temporary home; the store file sits one directory below the
// root, so removing that directory clears the file and any ".corrupt" copies beside it.
class KeyValueStoreTest : public ::testing::Test {
protected:
    fake::TempHome home;
    // The "store" directory does not exist until something writes there; the "no file" case below
    // still saves successfully, so save has to create the directory itself.
    fs::path file = home.root / "store" / "settings.json";
};

TEST_F(KeyValueStoreTest, LoadsAnObjectAndTreatsEverythingElseAsEmpty)
{
    struct Case {
        const char* name;
        std::optional<std::string> content; // nullopt: no file
        std::optional<std::string> close_action; // expected value, JSON text
        // True only for content that does not load as a JSON object; a missing file and "{}" are
        // plain empty stores and are not set aside.
        bool set_aside;
    } const cases[] = {
        { "no file", std::nullopt, std::nullopt, false },
        { "object", R"({"closeAction":"quit","x":1})", R"("quit")", false },
        { "number value kept as it is", R"({"closeAction":1})", "1", false },
        { "empty object", "{}", std::nullopt, false },
        { "empty file", "", std::nullopt, true },
        { "truncated", R"({"closeAction":"qu)", std::nullopt, true },
        { "array", R"(["closeAction"])", std::nullopt, true },
        { "string", R"("closeAction")", std::nullopt, true },
        { "invalid UTF-8", "{\"closeAction\":\"\xff\"}", std::nullopt, true },
        { "trailing garbage", R"({"closeAction":"quit"} x)", std::nullopt, true },
    };
    // Only the rows with set_aside true leave a ".corrupt" copy; a readable object, even with
    // unknown keys like "x", loads as it is.
    for (auto const& c : cases) {
        // Clearing the directory between cases drops both the store file and any ".corrupt" copy
        // from the previous case, so each set_aside check sees only this case's result.
        fs::remove_all(file.parent_path());
        if (c.content)
            test::write_file(file, *c.content);
        KeyValueStore store(file);
        auto value = store.get("closeAction");
        // Comparing dump() text keeps the JSON type: the stored number 1 dumps as 1 and the string
        // as "quit" with quotes, so a number is not taken for a string or the reverse.
        EXPECT_EQ(value ? std::optional(value->dump()) : std::nullopt, c.close_action) << c.name;

        // Every case, readable or not, must accept a new value and save; unusable content behaves
        // as an empty object rather than blocking the write.
        store.set("closeAction", "tray");
        ASSERT_TRUE(store.save()) << c.name;
        EXPECT_EQ(fs::exists(file.string() + ".corrupt"), c.set_aside) << c.name;
        if (c.set_aside) {
            // The copy keeps the original bytes exactly, e.g. the truncated text ending in "qu" or
            // the invalid byte 0xff, not a re-encoded form.
            EXPECT_EQ(test::read_file(file.string() + ".corrupt"), *c.content) << c.name;
        }
        // After the save the main file parses again and holds the new value, even where it began
        // as an array, a bare string or trailing garbage.
        EXPECT_EQ(nlohmann::json::parse(test::read_file(file))["closeAction"], "tray") << c.name;
    }
}

TEST_F(KeyValueStoreTest, SaveKeepsUnknownKeysInTheirOrderWithTwoSpaceIndentation)
{
    // Keys out of alphabetical order, a nested array with true and null, and a non-ASCII string
    // check that save writes back what it loaded without sorting or escaping.
    test::write_file(file, R"({"zeta":1,"closeAction":1,"alpha":{"list":[true,null]},"name":"Ä"})");
    KeyValueStore store(file);
    // Overwriting an existing key keeps its place (second here) and turns its number into a
    // string; the key added afterwards goes after all loaded keys.
    store.set("closeAction", "quit");
    store.set("added", "last");
    ASSERT_TRUE(store.save());
    EXPECT_EQ(test::read_file(file),
        "{\n"
        "  \"zeta\": 1,\n"
        "  \"closeAction\": \"quit\",\n"
        "  \"alpha\": {\n"
        "    \"list\": [\n"
        "      true,\n"
        "      null\n"
        "    ]\n"
        "  },\n"
        "  \"name\": \"Ä\",\n"
        "  \"added\": \"last\"\n"
        "}\n");
    // A readable file is never set aside, even though it is rewritten.
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
}

TEST_F(KeyValueStoreTest, AnEarlierSetAsideFileIsNotOverwritten)
{
    // With ".corrupt" and ".corrupt.1" already taken, the next copy is expected under the first
    // free numbered name, ".corrupt.2", and the older copies keep their content.
    test::write_file(file.string() + ".corrupt", "first");
    test::write_file(file.string() + ".corrupt.1", "second");
    test::write_file(file, "third");
    KeyValueStore store(file);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(test::read_file(file.string() + ".corrupt"), "first");
    EXPECT_EQ(test::read_file(file.string() + ".corrupt.1"), "second");
    EXPECT_EQ(test::read_file(file.string() + ".corrupt.2"), "third");
    // Nothing was set, so the save of the unusable "third" writes an empty object followed by a
    // newline.
    EXPECT_EQ(test::read_file(file), "{}\n");
}

TEST_F(KeyValueStoreTest, AFailedSaveKeepsTheValueInMemoryAndTheFileUntouched)
{
    // The store's directory is a regular file: nothing can be written below it.
    test::write_file(home.root / "blocked", "not a directory");
    // The parent of this path is a regular file, so neither the directory nor the settings file
    // below it can be created.
    KeyValueStore store(home.root / "blocked" / "settings.json");
    store.set("closeAction", "quit");
    // The failure comes back as false from save rather than as an exception.
    EXPECT_FALSE(store.save());
    // The value set before the failed save is still served from memory.
    EXPECT_EQ(store.get("closeAction"), "quit");
    // The regular file in the directory's place is neither replaced nor truncated.
    EXPECT_EQ(test::read_file(home.root / "blocked"), "not a directory");
}

TEST_F(KeyValueStoreTest, ADirectoryInTheFilesPlaceIsNeitherReadNorMoved)
{
    // A directory with content of its own stands where the store file belongs.
    fs::create_directories(file / "inner");
    KeyValueStore store(file);
    // On load the directory counts as no file: the store has no values.
    EXPECT_EQ(store.get("closeAction"), std::nullopt);
    // Save fails instead of replacing the directory, and the directory is not moved to ".corrupt"
    // either.
    EXPECT_FALSE(store.save());
    EXPECT_TRUE(fs::is_directory(file / "inner"));
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
}

TEST_F(KeyValueStoreTest, ServiceFindsTheDataDirectory)
{
    // Each case sets XDG_DATA_HOME to a path under the temporary root, to an empty string, or
    // unsets it, and names the file path the service is expected to pick.
    struct Case {
        const char* name;
        std::optional<std::string> xdg_data_home; // relative to the temporary root when set
        const char* expected; // relative to the temporary root
    } const cases[] = {
        { "XDG_DATA_HOME unset", std::nullopt, "home/.local/share/org.korvane.ops/settings.json" },
        { "XDG_DATA_HOME set", "data", "data/org.korvane.ops/settings.json" },
        { "XDG_DATA_HOME empty", "", "home/.local/share/org.korvane.ops/settings.json" },
    };
    for (auto const& c : cases) {
        // An empty case passes "" as the value rather than joining it to the root, so the variable
        // is set but empty; like the unset case it falls back to the home's .local/share.
        home.set("XDG_DATA_HOME",
            c.xdg_data_home ? std::optional((c.xdg_data_home->empty() ? "" : (home.root / *c.xdg_data_home).string()))
                            : std::nullopt);
        // A fresh service per case, since one service hands back the store it already opened under
        // the same name.
        KeyValueStoreService service;
        auto store = service.open("settings.json");
        ASSERT_TRUE(store) << c.name;
        // file() is the full path: data directory, the application's own subdirectory, then the
        // name given to open.
        EXPECT_EQ(store->file(), home.root / c.expected) << c.name;
    }
    // A relative XDG_DATA_HOME is invalid by the base directory rules.
    home.set("XDG_DATA_HOME", "relative/data");
    // The relative value is ignored and the path falls back to the home directory, just as when
    // the variable is unset.
    KeyValueStoreService service;
    EXPECT_EQ(service.open("settings.json")->file(), home.home / ".local/share/org.korvane.ops/settings.json");
}

TEST_F(KeyValueStoreTest, ServiceLoadsOncePerRunAndServesLaterOpensFromMemory)
{
    auto settings = home.home / ".local/share/org.korvane.ops/settings.json";
    test::write_file(settings, R"({"closeAction":"quit"})");
    KeyValueStoreService service;
    // The first open of a name loads the file from disk.
    auto first = service.open("settings.json");
    // Rewriting the file after that open does not reach the store.
    test::write_file(settings, R"({"closeAction":"tray"})");
    auto second = service.open("settings.json");
    // The same name gives back the same store object, so the second open neither reads the file
    // again nor makes a new store.
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->get("closeAction"), "quit");
    // A different name gets a store of its own.
    EXPECT_NE(service.open("other.json"), first);
}

// nested(depth) builds an object whose "a" holds depth nested arrays, so the text has depth + 1
// levels; nested(2) gives {"a":[[]]} with three.
std::string nested(size_t depth) { return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// A file nested too deeply to write back (found with the settings fuzz target
// on a hand-made deep input: a settings.json of a few hundred thousand "["
// crashed the program on its next save).
TEST(KeyValueStoreNesting, SettingsNestedTooDeeplyAreSetAsideAndTheSaveWorks)
{
    fake::TempHome home;
    const fs::path file = home.root / "settings.json";
    // 300000 levels lie far beyond max_json_nesting, so the store has to refuse this content on
    // load instead of keeping it to write back.
    const std::string deep = nested(300000);
    // The temporary stream is flushed and closed at the end of the statement, before the store
    // reads the file.
    std::ofstream(file, std::ios::binary) << deep;

    KeyValueStore store(file);
    // The refused file yields no values, like any other unusable content.
    EXPECT_FALSE(store.get("a").has_value());
    store.set("closeAction", "quit");
    ASSERT_TRUE(store.save());

    std::ifstream aside(file.string() + ".corrupt", std::ios::binary);
    std::stringstream kept;
    kept << aside.rdbuf();
    // All of the original bytes are kept in the copy, not a shortened form.
    EXPECT_EQ(kept.str(), deep);
    // A second store on the same path reads the saved value, so the rewritten file loads again.
    EXPECT_EQ(KeyValueStore(file).get("closeAction"), nlohmann::ordered_json("quit"));

    // At the limit a file is still read and written back.
    std::ofstream(file, std::ios::binary) << nested(max_json_nesting - 1);
    KeyValueStore at_limit(file);
    EXPECT_TRUE(at_limit.get("a").has_value());
    // At that depth save still succeeds, so the limit on load matches what can be written back.
    EXPECT_TRUE(at_limit.save());
}

} // namespace
} // namespace kv
