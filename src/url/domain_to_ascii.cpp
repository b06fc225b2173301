// "domain to ASCII" of the URL Standard: UTS 46 processing through libidn2
// with the options the standard fixes, plus its own checks afterwards.
#include "url/url.hpp"

#include "url/host_parser.hpp"
#include "url/text_coding.hpp"

#include <idn2.h>


namespace kv::url {

namespace {

// An all-ASCII domain only needs lower-casing: UTS 46 leaves ASCII labels,
// "xn--" ones included, as they are.
bool is_ascii(std::string_view domain)
{
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> uts46_to_ascii(const std::string& domain)
{
    char* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()),
                                  reinterpret_cast<uint8_t**>(&output),
                                  IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || output == nullptr) {
        return std::nullopt;
    }
    std::string result(output);
    idn2_free(output);
    return result;
}

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    // 1. UTS 46 ToASCII; plain ASCII only needs lower-casing.
    std::optional<std::string> result;
    if (is_ascii(domain)) {
        std::string lowered(domain);
        for (char& c : lowered) {
            c = static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(c)));
        }
        result = std::move(lowered);
    } else {
        result = uts46_to_ascii(std::string(domain));
    }
    // 2-3. Failure, or an empty result, is a failure.
    if (!result || result->empty()) {
        return std::nullopt;
    }
    // 4. Forbidden domain code points are rejected.
    for (char c : *result) {
        if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    return result;
}

} // namespace kv::url
