// Download file names.
#include "downloads/file_name.hpp"

namespace kv {
namespace {

    // The length of the UTF-8 sequence that starts at text[at], or 0 when the
    // bytes there are not a valid, shortest-form sequence.
    size_t utf8_sequence_length(std::string_view text, size_t at)
    {
        auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
        unsigned char lead = byte(at);
        size_t length = lead < 0x80 ? 1
            : (lead & 0xe0) == 0xc0 ? 2
            : (lead & 0xf0) == 0xe0 ? 3
            : (lead & 0xf8) == 0xf0 ? 4
                                    : 0;
        if (length == 0 || at + length > text.size())
            return 0;
        char32_t code = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t i = 1; i < length; ++i) {
            if ((byte(at + i) & 0xc0) != 0x80)
                return 0;
            code = (code << 6) | (byte(at + i) & 0x3f);
        }
        static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return 0;
        return length;
    }

    bool is_control(std::string_view character)
    {
        auto lead = static_cast<unsigned char>(character[0]);
        if (character.size() == 1)
            return lead < 0x20 || lead == 0x7f;
        // C1 controls, U+0080 to U+009F.
        return character.size() == 2 && lead == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0;
    }

    // The longest prefix of `text` of at most `limit` bytes that ends on a
    // character boundary (`text` is valid UTF-8 here).
    std::string_view cut_utf8(std::string_view text, size_t limit)
    {
        if (text.size() <= limit)
            return text;
        size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            --end;
        return text.substr(0, end);
    }

    // The extension with its dot, when the name has one after a first character.
    size_t extension_start(std::string_view name)
    {
        size_t dot = name.rfind('.');
        return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    }

    // Stem and extension cut to fit `limit` bytes together; a very long
    // extension is not one worth keeping.
    std::string fit(std::string_view stem, std::string_view extension, std::string_view middle, size_t limit)
    {
        if (extension.size() + middle.size() >= limit / 2) {
            stem = std::string_view(stem.data(), stem.size() + extension.size());
            extension = {};
        }
        std::string result(cut_utf8(stem, limit - middle.size() - extension.size()));
        result += middle;
        result += extension;
        return result;
    }

} // namespace

std::string safe_download_name(std::string_view suggested)
{
    std::string clean;
    for (size_t at = 0; at < suggested.size();) {
        size_t length = utf8_sequence_length(suggested, at);
        if (length == 0) {
            clean += '_';
            ++at;
            continue;
        }
        std::string_view character = suggested.substr(at, length);
        if (character == "/" || character == "\\" || is_control(character))
            clean += '_';
        else
            clean += character;
        at += length;
    }
    size_t first = clean.find_first_not_of(" .");
    size_t last = clean.find_last_not_of(' ');
    if (first == std::string::npos)
        return std::string(fallback_download_name);
    std::string_view name = std::string_view(clean).substr(first, last - first + 1);
    size_t dot = extension_start(name);
    return fit(name.substr(0, dot), name.substr(dot), {}, max_file_name_bytes);
}

std::string numbered_download_name(std::string_view safe_name, unsigned number)
{
    if (number == 0)
        return std::string(safe_name);
    size_t dot = extension_start(safe_name);
    return fit(
        safe_name.substr(0, dot), safe_name.substr(dot), " (" + std::to_string(number) + ")", max_file_name_bytes);
}

} // namespace kv
