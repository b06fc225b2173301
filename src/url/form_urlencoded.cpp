// application/x-www-form-urlencoded parsing and serializing.
#include "url/url.hpp"

#include "url/text_coding.hpp"

namespace kv::url {

FormPairs form_urlencoded_parse(std::string_view input)
{
    FormPairs pairs;
    size_t start = 0;
    // The loop runs once more than there are '&' signs, and start then lands past the end to stop
    // it; empty input yields one empty sequence and so no pairs.
    while (start <= input.size()) {
        size_t end = input.find('&', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view sequence = input.substr(start, end - start);
        start = end + 1;
        // Empty sequences from "&&" or a leading or trailing '&' add no pair, so "a=1&&b=2" gives
        // two pairs.
        if (sequence.empty()) {
            continue;
        }
        const size_t equals = sequence.find('=');
        std::string name(sequence.substr(0, equals));
        // Without '=' the whole sequence is the name and the value is empty; only the first '='
        // splits, so "a=b=c" gives name "a" and value "b=c".
        std::string value(equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1));
        for (std::string* text : {&name, &value}) {
            for (char& c : *text) {
                // Plus signs become blanks before percent-decoding, so a literal plus written as
                // "%2B" survives as '+'.
                if (c == '+') {
                    c = ' ';
                }
            }
            // Decoded bytes that are not UTF-8 become U+FFFD.
            *text = detail::utf8_encode(detail::utf8_decode(detail::percent_decode(*text)));
        }
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return pairs;
}

std::string form_urlencoded_serialize(const FormPairs& pairs)
{
    std::string out;
    for (const auto& [name, value] : pairs) {
        // '&' goes only between pairs, so an empty list serializes to an empty string.
        if (!out.empty()) {
            out.push_back('&');
        }
        out += detail::percent_encode(detail::utf8_decode(name), detail::EncodeSet::Form, true);
        out.push_back('=');
        out += detail::percent_encode(detail::utf8_decode(value), detail::EncodeSet::Form, true);
    }
    return out;
}

// Names are compared byte for byte after decoding, and only the earliest matching pair counts.
std::optional<std::string> form_first(const FormPairs& pairs, std::string_view name)
{
    for (const auto& [key, value] : pairs) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace kv::url
