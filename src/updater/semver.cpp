// Semantic version parsing and precedence.
#include "updater/semver.hpp"

#include <algorithm>

namespace kv::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not numeric, so an empty identifier is never compared as a number.
bool is_numeric(std::string_view identifier)
{
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

tl::unexpected<Error> invalid(std::string_view text, std::string_view reason)
{
    return fail("invalid semantic version \"" + std::string(text) + "\": " + std::string(reason));
}

// `whole` is used only in messages and `name` labels the field, e.g. "major".
Result<uint64_t> parse_number(std::string_view whole, std::string_view part, std::string_view name)
{
    if (part.empty())
        return invalid(whole, std::string("empty ") + std::string(name) + " version number");
    if (!is_numeric(part))
        return invalid(whole, std::string(name) + " version must be a number");
    // A lone "0" is allowed, but "01" is rejected.
    if (part.size() > 1 && part[0] == '0')
        return invalid(whole, std::string(name) + " version has a leading zero");
    uint64_t value = 0;
    for (char c : part) {
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // value * 10 + digit fits in uint64_t exactly when value <= (UINT64_MAX - digit) / 10. So
        // "18446744073709551615" parses and "18446744073709551616" is refused without wrapping.
        if (value > (UINT64_MAX - digit) / 10)
            return invalid(whole, std::string(name) + " version is too large");
        value = value * 10 + digit;
    }
    return value;
}

enum class IdentifierKind { PreRelease, Build };

// Splits on dots. A leading, trailing or doubled dot, or an empty part as in "1.0.0-", yields an
// empty identifier and fails.
Result<std::vector<std::string>> parse_identifiers(std::string_view whole, std::string_view part, IdentifierKind kind)
{
    std::string_view name = kind == IdentifierKind::PreRelease ? "pre-release" : "build metadata";
    std::vector<std::string> identifiers;
    size_t start = 0;
    while (true) {
        size_t dot = part.find('.', start);
        // With no dot left, length npos takes the rest of the part.
        std::string_view identifier = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
        if (identifier.empty())
            return invalid(whole, std::string("empty ") + std::string(name) + " identifier");
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
            return invalid(whole, std::string(name) + " identifiers may hold only ASCII letters, digits and \"-\"");
        // The leading-zero rule covers only numeric pre-release identifiers. Build metadata such
        // as "001" is accepted.
        if (kind == IdentifierKind::PreRelease && is_numeric(identifier) && identifier.size() > 1 && identifier[0] == '0')
            return invalid(whole, "numeric pre-release identifier has a leading zero");
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return identifiers;
}

// Numbers of any length, compared without converting them.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b)
{
    // Leading zeros are stripped, and an all-zero string becomes empty, so "0", "00" and "000"
    // compare equal. Build identifiers may keep leading zeros, so this matters for them.
    auto strip = [](std::string_view s) {
        size_t nonzero = s.find_first_not_of('0');
        return nonzero == s.npos ? std::string_view {} : s.substr(nonzero);
    };
    a = strip(a);
    b = strip(b);
    // More significant digits means a larger number: "10" against "9" compares sizes 2 and 1, so
    // it is greater. Equal sizes fall back to character order, which matches numeric order for
    // digits.
    if (a.size() != b.size())
        return a.size() <=> b.size();
    int order = a.compare(b);
    return order <=> 0;
}

// Identifiers are compared pairwise; a number ranks below any alphanumeric identifier, and
// otherwise byte order decides. If every common identifier is equal, the list with fewer is lower:
// "alpha" < "alpha.1".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        bool a_numeric = is_numeric(a[i]);
        bool b_numeric = is_numeric(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (a_numeric && b_numeric)
            order = compare_numeric(a[i], b[i]);
        else if (a_numeric != b_numeric)
            order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = a[i].compare(b[i]) <=> 0;
        // The first differing identifier decides; later ones are not looked at.
        if (order != 0)
            return order;
    }
    return a.size() <=> b.size();
}

} // namespace

// Rebuilds the text from the parsed fields. Because parsed numbers have no leading zeros, this
// reproduces a valid input exactly, e.g. "1.2.3-rc.1+b.7".
std::string SemVer::text() const
{
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre_release.size(); ++i)
        out += (i == 0 ? "-" : ".") + pre_release[i];
    for (size_t i = 0; i < build.size(); ++i)
        out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

Result<SemVer> parse_semver(std::string_view text)
{
    if (text.empty())
        return invalid(text, "empty text");
    std::string_view rest = text;
    std::string_view build;
    std::string_view pre_release;
    bool has_build = false;
    bool has_pre_release = false;
    // "+" ends the pre-release part; "-" may appear inside pre-release and build identifiers.
    if (size_t plus = rest.find('+'); plus != rest.npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    // Build metadata has already been cut off at the first "+", so the first "-" left starts the
    // pre-release. "1.0.0-rc-1" gets pre-release "rc-1", and "1.0.0+b-1" gets no pre-release.
    if (size_t dash = rest.find('-'); dash != rest.npos) {
        pre_release = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre_release = true;
    }
    size_t first_dot = rest.find('.');
    size_t second_dot = first_dot == rest.npos ? rest.npos : rest.find('.', first_dot + 1);
    if (second_dot == rest.npos || rest.find('.', second_dot + 1) != rest.npos)
        return invalid(text, "expected major.minor.patch");

    SemVer version;
    KV_ASSIGN_OR_RETURN(version.major, parse_number(text, rest.substr(0, first_dot), "major"));
    KV_ASSIGN_OR_RETURN(version.minor, parse_number(text, rest.substr(first_dot + 1, second_dot - first_dot - 1), "minor"));
    KV_ASSIGN_OR_RETURN(version.patch, parse_number(text, rest.substr(second_dot + 1), "patch"));
    if (has_pre_release) {
        KV_ASSIGN_OR_RETURN(version.pre_release, parse_identifiers(text, pre_release, IdentifierKind::PreRelease));
    }
    if (has_build) {
        KV_ASSIGN_OR_RETURN(version.build, parse_identifiers(text, build, IdentifierKind::Build));
    }
    return version;
}

// Every leading "v" is removed: "vv1.0.0" parses as "1.0.0". Input made only of "v"s becomes empty
// and fails as "empty text", and messages quote the stripped text.
Result<SemVer> parse_version_text(std::string_view text)
{
    size_t first = text.find_first_not_of('v');
    return parse_semver(first == text.npos ? std::string_view {} : text.substr(first));
}

// Fields decide in order of significance, and the first difference wins.
std::strong_ordering compare(const SemVer& a, const SemVer& b)
{
    if (auto order = a.major <=> b.major; order != 0)
        return order;
    if (auto order = a.minor <=> b.minor; order != 0)
        return order;
    if (auto order = a.patch <=> b.patch; order != 0)
        return order;
    // A release is above every pre-release of the same version.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // When both pre-release lists are empty, the size rule makes them equal and build metadata
    // decides.
    if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0)
        return order;
    // No build metadata is lower than any, which the shorter-list rule gives.
    return compare_identifiers(a.build, b.build);
}

} // namespace kv::updater
