// How deeply a JSON text nests its arrays and objects. nlohmann's parser
// reads any depth without recursion, but copying and writing a value recurse
// once per level, so a document nested a few hundred thousand levels deep (a
// few hundred kilobytes of "[") would overflow the stack later. Readers of
// files and network documents refuse such texts before they are kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kv {

// Far beyond any document the program reads or writes.
inline constexpr size_t max_json_nesting = 64;

// The deepest nesting of "[" and "{" in `text`, not counting brackets inside
// strings. Counts the text as it stands; it need not be valid JSON.
inline size_t json_nesting_depth(std::string_view text)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace kv
