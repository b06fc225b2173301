// "domain to ASCII" of the URL Standard (beStrict false): UTS 46 ToASCII
// with CheckBidi and CheckJoiners, nontransitional, no STD3 rules, no DNS
// length or hyphen checks; then the standard's own checks.
//
// ICU's UTS 46 implementation does the processing. libidn2 does not serve
// here: in nontransitional mode it adds the IDNA2008 label tests (it rejects
// symbols such as U+2665 that UTS 46 admits) and it always checks hyphens and
// lengths; in transitional mode it maps "ß" and the joiners away.
#include "url/url.hpp"

#include "url/host_parser.hpp"
#include "url/text_coding.hpp"

#include <unicode/uidna.h>

#include <memory>

namespace kv::url {

namespace {

bool is_ascii(std::string_view domain)
{
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Unicode 15.1 dropped the IDNA2003 compatibility exceptions from the UTS 46
// mapping table; ICU's older table still has them. The entries below map as
// the current table does (simple case folding for the letters, the canonical
// decomposition for the compatibility ideographs), and the deprecated format
// characters became ignored.
struct NewerMapping {
    char32_t first;
    char32_t last;
    char32_t to; // of first; the range maps onto consecutive code points; 0: ignored
};
constexpr NewerMapping newer_mappings[] = {
    {0x04C0, 0x04C0, 0x04CF},   {0x10A0, 0x10C5, 0x2D00},   {0x180E, 0x180E, 0},
    {0x1E9E, 0x1E9E, 0x00DF},   {0x206A, 0x206F, 0},        {0x2132, 0x2132, 0x214E},
    {0x2183, 0x2183, 0x2184},   {0x2F868, 0x2F868, 0x36FC}, {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB}, {0x2F95F, 0x2F95F, 0x7AEE}, {0x2F9BF, 0x2F9BF, 0x45D7},
};

std::string apply_newer_idna_mappings(std::string_view domain)
{
    std::u32string mapped;
    for (char32_t c : detail::utf8_decode(domain)) {
        const NewerMapping* hit = nullptr;
        for (const NewerMapping& mapping : newer_mappings) {
            if (c >= mapping.first && c <= mapping.last) {
                hit = &mapping;
                break;
            }
        }
        if (hit == nullptr) {
            mapped.push_back(c);
        } else if (hit->to != 0) {
            mapped.push_back(hit->to + (c - hit->first));
        }
    }
    return detail::utf8_encode(mapped);
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46()
{
    // ICU's UIDNA objects are immutable after opening and safe to share.
    static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return instance.get();
}

// The errors that CheckHyphens=false and VerifyDnsLength=false switch off.
constexpr uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(const std::string& domain)
{
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT32_MAX / 4) {
        return std::nullopt;
    }
    std::string output(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      output.data(), static_cast<int32_t>(output.size()),
                                                      &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.assign(static_cast<size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) {
            return std::nullopt;
        }
        output.resize(static_cast<size_t>(length));
        return output;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    // 1. UTS 46 ToASCII. An all-ASCII domain only needs lower-casing: ToASCII
    //    leaves ASCII labels, "xn--" ones included, as they are.
    std::optional<std::string> result;
    if (is_ascii(domain)) {
        std::string lowered(domain);
        for (char& c : lowered) {
            c = static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(c)));
        }
        result = std::move(lowered);
    } else {
        result = uts46_to_ascii(apply_newer_idna_mappings(domain));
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
