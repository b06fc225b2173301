// UTF-8 and percent-encoding helpers shared by the URL parser, the host
// parser and the form-urlencoded codec. Internal to kv_url.
#pragma once

#include <string>
#include <string_view>

namespace kv::url::detail {

// Which code points a percent-encode set escapes besides the C0 controls and
// everything above U+007E.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    Form,
};

bool in_encode_set(char32_t c, EncodeSet set);

// UTF-8 decode as the Encoding Standard does: each maximal invalid
// subsequence becomes one U+FFFD; a leading BOM is kept.
std::u32string utf8_decode(std::string_view bytes);

void append_utf8(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view text);

// UTF-8 percent-encodes one code point with the given set.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
// UTF-8 percent-encodes a string; with space_as_plus a blank becomes "+"
// (the form serializer's rule).
std::string percent_encode(std::u32string_view text, EncodeSet set, bool space_as_plus = false);

// Replaces each "%XX" with the byte it names; malformed escapes stay as they are.
std::string percent_decode(std::string_view bytes);

constexpr bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char32_t c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
constexpr int hex_value(char32_t c)
{
    if (is_ascii_digit(c)) {
        return static_cast<int>(c - '0');
    }
    return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

} // namespace kv::url::detail
