// Endpoint placeholder replacement.
#include "updater/endpoint.hpp"

#include <array>

namespace kv::updater {
namespace {

// Bytes below 0x20, 0x7F, bytes from 0x80 up and '+' become "%XX" in uppercase hex, and all other
// bytes pass through unchanged. For example, "1.0+b" becomes "1.0%2Bb".
std::string encode_version(std::string_view version)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : version) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || c == '+') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    size_t pos = 0;
    // The search resumes after the inserted text, so a value that contains the placeholder again
    // is not replaced a second time.
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

} // namespace

std::string replace_placeholders(std::string_view endpoint, std::string_view current_version, std::string_view bundle_type)
{
    struct Placeholder {
        std::string_view plain;
        std::string_view encoded;
        std::string value;
    };
    std::array<Placeholder, 4> placeholders { {
        { "{{current_version}}", "%7B%7Bcurrent_version%7D%7D", encode_version(current_version) },
        { "{{target}}", "%7B%7Btarget%7D%7D", "linux" },
        { "{{arch}}", "%7B%7Barch%7D%7D", "x86_64" },
        { "{{bundle_type}}", "%7B%7Bbundle_type%7D%7D", bundle_type.empty() ? "unknown" : std::string(bundle_type) },
    } };
    std::string url(endpoint);
    // Every encoded form is replaced before any plain one; target and arch are fixed strings here.
    for (const auto& placeholder : placeholders)
        replace_all(url, placeholder.encoded, placeholder.value);
    for (const auto& placeholder : placeholders)
        replace_all(url, placeholder.plain, placeholder.value);
    return url;
}

} // namespace kv::updater
