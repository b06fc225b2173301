// UTF-8 decoding/encoding and the URL Standard's percent-encode sets.
#include "url/text_coding.hpp"

namespace kv::url::detail {

// Returns true for every code point below U+0020 or above U+007E, whichever set is given, so only
// printable ASCII ever reaches the set-specific tests below.
bool in_encode_set(char32_t c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    if (set == EncodeSet::C0Control) {
        return false;
    }
    // Each set below contains the one before it, in this order:
    // fragment < query < special-query; query < path < userinfo < component < form.
    if (set == EncodeSet::Fragment) {
        // The fragment set is tested on its own and is not built from the query set: it escapes
        // the backtick, which the query set does not.
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    }
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::Query) {
        return query;
    }
    if (set == EncodeSet::SpecialQuery) {
        return query || c == '\'';
    }
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::Path) {
        return path;
    }
    // The range '[' to '^' covers '[', '\', ']' and '^'.
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@'
        || (c >= '[' && c <= '^') || c == '|';
    if (set == EncodeSet::Userinfo) {
        return userinfo;
    }
    const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    if (set == EncodeSet::Component) {
        return component;
    }
    // Form adds '!', the range '\'' to ')' (apostrophe and both parentheses) and '~' to the
    // component set.
    return component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

std::u32string utf8_decode(std::string_view bytes)
{
    std::u32string out;
    // The output never has more code points than there are input bytes, so the byte count is an
    // upper bound.
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    // lower and upper bound only the first continuation byte. After E0 it must be at least A0 and
    // after F0 at least 90, which rejects overlong forms. After ED it must be at most 9F, which
    // rejects surrogates, and after F4 at most 8F, which rejects values above U+10FFFF.
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                lower = byte == 0xE0 ? 0xA0 : 0x80;
                upper = byte == 0xED ? 0x9F : 0xBF;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                lower = byte == 0xF0 ? 0x90 : 0x80;
                upper = byte == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                // C0, C1, F5 to FF and any stray continuation byte each give one U+FFFD.
                out.push_back(0xFFFD);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The byte starts something new: report the broken sequence and
            // look at this byte again.
            code_point = 0;
            needed = 0;
            seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(0xFFFD);
            // The index is at least 1 here, because a lead byte came before. For bytes E2 82 41,
            // the 41 ends the sequence with U+FFFD and is then read again as 'A'.
            --i;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out.push_back(code_point);
            code_point = 0;
            needed = 0;
            seen = 0;
        }
    }
    // A sequence cut short by the end of the input gives a single U+FFFD.
    if (needed != 0) {
        out.push_back(0xFFFD);
    }
    return out;
}

// The byte count follows from the code point's range. For example, U+00E9 becomes C3 A9: 0xE9 >> 6
// is 3, and 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8_encode(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        append_utf8(out, c);
    }
    return out;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set)
{
    // Only printable ASCII can be outside a set, so the narrowing cast here cannot lose bits.
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    // Each UTF-8 byte becomes its own uppercase escape, so U+00E9 gives "%C3%A9".
    for (unsigned char byte : bytes) {
        out.push_back('%');
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
}

std::string percent_encode(std::u32string_view text, EncodeSet set, bool space_as_plus)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // This test comes before the set, so a blank gives '+' even though every set contains it.
        if (space_as_plus && c == ' ') {
            out.push_back('+');
        } else {
            append_percent_encoded(out, c, set);
        }
    }
    return out;
}

std::string percent_decode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // The test requires two hex digits after '%'. A trailing "%4", or "%zz", is copied
        // unchanged.
        if (c == '%' && i + 2 < bytes.size()
            && is_ascii_hex(static_cast<unsigned char>(bytes[i + 1]))
            && is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16
                                            + hex_value(static_cast<unsigned char>(bytes[i + 2]))));
            // The skipped digits are not read again, so "%2541" decodes to "%41" and not to "A".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace kv::url::detail
