// Host parsing and serialization (domain, IPv4, IPv6, opaque host).
#include "url/host_parser.hpp"

#include "url/text_coding.hpp"
#include "url/url.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace kv::url::detail {

namespace {

// Split on "." keeping empty items, as "strictly split" does.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Values above 2^32 only need to be known as too large.
constexpr uint64_t ipv4_number_cap = uint64_t{1} << 33;

// IPv4 number parser; nullopt is failure.
std::optional<uint64_t> parse_ipv4_number(std::string_view input)
{
    // 1. An empty part is a failure.
    if (input.empty()) {
        return std::nullopt;
    }
    // 2-4. Radix from the prefix: "0x"/"0X" hexadecimal, a leading "0" octal.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // 5. Nothing after the prefix is zero.
    if (input.empty()) {
        return 0;
    }
    // 6-7. Every remaining character must be a digit of the radix.
    uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(static_cast<unsigned char>(c))) {
            digit = static_cast<unsigned>(hex_value(static_cast<unsigned char>(c)));
        } else if (radix == 10 && is_ascii_digit(static_cast<unsigned char>(c))) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > ipv4_number_cap) {
            value = ipv4_number_cap;
        }
    }
    return value;
}

// "ends in a number" decides whether a domain is read as IPv4.
bool ends_in_number(std::string_view input)
{
    // 1. Split on ".".
    std::vector<std::string_view> parts = split_dots(input);
    // 2. A trailing empty part (a final dot) is ignored, unless it is the only one.
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    // 3-4. The last part is all digits...
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) {
            digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
        }
        if (digits) {
            return true;
        }
    }
    // 5. ...or any other valid IPv4 number (hexadecimal such as "0x1").
    return parse_ipv4_number(last).has_value();
}

// IPv4 parser; returns the address or nullopt on failure.
std::optional<uint32_t> parse_ipv4(std::string_view input)
{
    // 1-3. Split; a single trailing empty part is dropped.
    std::vector<std::string_view> parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    // 4. More than four parts is a failure.
    if (parts.size() > 4) {
        return std::nullopt;
    }
    // 5-6. Parse each part.
    std::vector<uint64_t> numbers;
    for (std::string_view part : parts) {
        const std::optional<uint64_t> number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    // 7-8. Every part but the last must fit a byte.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    // 9. The last part fills the remaining bytes.
    const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        return std::nullopt;
    }
    // 10-12. Combine.
    uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out.push_back('.');
        }
    }
    return out;
}

using Ipv6Address = std::array<uint16_t, 8>;

// IPv6 parser over the text between the brackets.
std::optional<Ipv6Address> parse_ipv6(std::u32string_view input)
{
    // 1-5. Start with all pieces zero; compress is where "::" stood.
    Ipv6Address address{};
    size_t piece_index = 0;
    std::optional<size_t> compress;
    size_t pointer = 0;
    auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
    constexpr char32_t eof = 0xFFFFFFFF;

    // 6. A leading ":" must be the start of "::".
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') {
            return std::nullopt;
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 7. Main loop over pieces.
    while (at(pointer) != eof) {
        if (piece_index == 8) {
            return std::nullopt;
        }
        if (at(pointer) == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) {
                return std::nullopt;
            }
            pointer -= length;
            if (piece_index > 6) {
                return std::nullopt;
            }
            size_t numbers_seen = 0;
            while (at(pointer) != eof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) {
                    return std::nullopt;
                }
                while (is_ascii_digit(at(pointer))) {
                    const unsigned number = at(pointer) - '0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pointer;
                }
                address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == eof) {
                return std::nullopt;
            }
        } else if (at(pointer) != eof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    // 8. Move the pieces after "::" to the end.
    if (compress) {
        size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // 9. Without "::" all eight pieces must be given.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address)
{
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<size_t> compress;
    size_t best_length = 1;
    for (size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (compress && *compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            if (leading && nibble == 0 && shift != 0) {
                continue;
            }
            leading = false;
            out.push_back(digits[nibble]);
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
    out.push_back(']');
    return out;
}

std::optional<std::string> parse_opaque_host(std::u32string_view input)
{
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c)) {
            return std::nullopt;
        }
    }
    return percent_encode(input, EncodeSet::C0Control);
}

} // namespace

bool is_forbidden_host_code_point(char32_t c)
{
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> parse_host(std::u32string_view input, HostKind kind)
{
    // 1. Brackets hold an IPv6 address.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            return std::nullopt;
        }
        const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::nullopt;
        }
        return serialize_ipv6(*address);
    }
    // 2. Hosts of non-special URLs are opaque.
    if (kind == HostKind::Opaque) {
        return parse_opaque_host(input);
    }
    // 3-4. Percent-decode, then read the bytes as UTF-8.
    const std::string domain = utf8_encode(utf8_decode(percent_decode(utf8_encode(input))));
    // 5-6. Domain to ASCII, which also rejects forbidden domain code points.
    std::optional<std::string> ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) {
        return std::nullopt;
    }
    // 7. A domain that ends in a number is an IPv4 address or a failure.
    if (ends_in_number(*ascii_domain)) {
        const std::optional<uint32_t> ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4) {
            return std::nullopt;
        }
        return serialize_ipv4(*ipv4);
    }
    // 8. Otherwise the ASCII domain itself.
    return ascii_domain;
}

} // namespace kv::url::detail
