// Nesting depth of JSON texts, and the settings store's answer to a file
// nested too deeply to write back (found with the settings fuzz target on a
// hand-made deep input: a settings.json of a few hundred thousand "[" crashed
// the program on its next save).
#include "base/json_nesting.hpp"
#include "settings/kv_store.hpp"

#include "temp_home.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string nested(size_t depth) { return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

TEST(JsonNesting, DepthCountsBracketsOutsideStrings)
{
    struct Case {
        const char* name;
        std::string text;
        size_t depth;
    };
    const Case cases[] = {
        { "scalar", "42", 0 },
        { "flat object", R"({"a":1,"b":"x"})", 1 },
        { "mixed", R"({"a":[{"b":[]}],"c":{}})", 4 },
        { "brackets in strings", R"({"a":"[[[{{{"})", 1 },
        { "escaped quote in a string", R"({"a":"\"[[[","b":[1]})", 2 },
        { "escaped backslash before the closing quote", R"({"a":"\\","b":[[1]]})", 3 },
        { "unbalanced closers", "]]]{", 1 },
        { "deep", nested(100000), 100001 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.name;
}

TEST(JsonNesting, SettingsNestedTooDeeplyAreSetAsideAndTheSaveWorks)
{
    fake::TempHome home;
    const fs::path file = home.root / "settings.json";
    const std::string deep = nested(300000);
    std::ofstream(file, std::ios::binary) << deep;

    KeyValueStore store(file);
    EXPECT_FALSE(store.get("a").has_value());
    store.set("closeAction", "quit");
    ASSERT_TRUE(store.save());

    std::ifstream aside(file.string() + ".corrupt", std::ios::binary);
    std::stringstream kept;
    kept << aside.rdbuf();
    EXPECT_EQ(kept.str(), deep);
    EXPECT_EQ(KeyValueStore(file).get("closeAction"), nlohmann::ordered_json("quit"));

    // At the limit a file is still read and written back.
    std::ofstream(file, std::ios::binary) << nested(max_json_nesting - 1);
    KeyValueStore at_limit(file);
    EXPECT_TRUE(at_limit.get("a").has_value());
    EXPECT_TRUE(at_limit.save());
}

} // namespace
} // namespace kv
