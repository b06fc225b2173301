// Nesting depth of JSON texts; the settings store's answer to a file nested
// too deeply is tested with the store (settings/kv_store_test.cpp).
#include "base/json_nesting.hpp"

#include <gtest/gtest.h>
#include <string>

namespace kv {
namespace {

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

} // namespace
} // namespace kv
