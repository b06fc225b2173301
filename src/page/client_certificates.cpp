// Which of the user's certificates answers a server that asks for one.
#include "page/client_certificates.hpp"

#include "page/load_failure.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace kv {
namespace {

    // The prefix is compared case-sensitively; path_attributes rejects text that starts any other
    // way.
    constexpr std::string_view pkcs11_scheme = "pkcs11:";

    // Decodes %XX escapes and copies everything else as it is. A '%' without two hex digits after
    // it invalidates the whole text: "a%41" gives "aA", while "a%4" gives nullopt.
    std::optional<std::string> percent_decoded(std::string_view text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return std::nullopt;
            // std::stoi in base 16 cannot fail here, since both digits were checked.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        }
        return out;
    }

    // The path attributes of a pkcs11: URI (the query names no object
    // attribute), or nothing for text that is none or names one twice.
    std::optional<std::map<std::string, std::string>> path_attributes(std::string_view uri)
    {
        if (!uri.starts_with(pkcs11_scheme))
            return std::nullopt;
        std::string_view path = uri.substr(pkcs11_scheme.size());
        // The query after '?' is dropped, so only path attributes are compared.
        path = path.substr(0, path.find('?'));
        std::map<std::string, std::string> attributes;
        // Splits on ';', and each piece must be name=value with a non-empty name;
        // "pkcs11:token=A;id=%01" yields token "A" and id as the single byte 0x01.
        while (!path.empty()) {
            size_t end = path.find(';');
            std::string_view pair = path.substr(0, end);
            // A trailing ';' leaves an empty rest and ends the loop rather than failing.
            path = end == std::string_view::npos ? std::string_view {} : path.substr(end + 1);
            size_t equals = pair.find('=');
            if (equals == std::string_view::npos || equals == 0)
                return std::nullopt;
            auto value = percent_decoded(pair.substr(equals + 1));
            // emplace returns false for a name already seen, which rejects the whole URI.
            if (!value || !attributes.emplace(std::string(pair.substr(0, equals)), std::move(*value)).second)
                return std::nullopt;
        }
        return attributes;
    }

    std::string lower(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    }

    const TokenCertificate* find_matching(std::span<const TokenCertificate> candidates, std::string_view pattern)
    {
        auto it = std::find_if(candidates.begin(), candidates.end(),
            [&](const TokenCertificate& candidate) { return pkcs11_uri_matches(pattern, candidate.uri); });
        return it == candidates.end() ? nullptr : &*it;
    }

} // namespace

bool pkcs11_uri_matches(std::string_view pattern, std::string_view uri)
{
    auto wanted = path_attributes(pattern);
    auto present = path_attributes(uri);
    // An empty pattern such as a bare "pkcs11:" would pass all_of trivially, so it is refused here
    // instead.
    if (!wanted || !present || wanted->empty())
        return false;
    // The uri may carry extra attributes; only the pattern's attributes must be present with equal
    // decoded values, so the pattern "id=%01" matches "token=A;id=%01".
    return std::all_of(wanted->begin(), wanted->end(), [&](const auto& attribute) {
        auto it = present->find(attribute.first);
        return it != present->end() && it->second == attribute.second;
    });
}

std::vector<TokenCertificate> certificate_candidates(
    std::vector<TokenCertificate> certificates, std::span<const std::string> accepted_issuers)
{
    // CA certificates are always removed. The issuer filter applies only when the server named
    // accepted issuers; an empty list keeps every non-CA certificate.
    std::erase_if(certificates, [&](const TokenCertificate& certificate) {
        if (certificate.authority)
            return true;
        return !accepted_issuers.empty()
            && std::find(accepted_issuers.begin(), accepted_issuers.end(), certificate.issuer_der)
            == accepted_issuers.end();
    });
    return certificates;
}

std::string certificate_host(std::string_view host, unsigned port)
{
    // ("Portal.Host", 8443) gives "portal.host:8443", while ("::1", 443) gives "[::1]"; port 0
    // also adds no port.
    std::string name = lower(host);
    // An IPv6 address is written in brackets once a port follows, as in addresses.
    if (name.find(':') != std::string::npos && !name.starts_with('['))
        name = "[" + name + "]";
    if (port != 0 && port != 443)
        name += ":" + std::to_string(port);
    return name;
}

std::optional<std::string> pinned_certificate(std::span<const ClientCertificateRule> rules, std::string_view host)
{
    // The first matching rule wins, compared as exact strings, so the host must already be in
    // certificate_host form.
    for (const ClientCertificateRule& rule : rules) {
        if (rule.host == host)
            return rule.certificate;
    }
    return std::nullopt;
}

CertificateChoice choose_certificate(std::span<const TokenCertificate> candidates,
    const std::optional<std::string>& pinned, const std::optional<std::string>& remembered)
{
    // The pin is a pattern matched with pkcs11_uri_matches, while the remembered choice below must
    // equal a candidate's URI exactly.
    if (pinned) {
        if (const TokenCertificate* match = find_matching(candidates, *pinned))
            return { CertificateChoiceKind::Use, { *match } };
    }
    if (remembered) {
        auto it = std::find_if(candidates.begin(), candidates.end(),
            [&](const TokenCertificate& candidate) { return candidate.uri == *remembered; });
        if (it != candidates.end())
            return { CertificateChoiceKind::Use, { *it } };
    }
    // With no usable pin or memory, the result is None for no candidates, Use for a single one
    // without asking, or Ask with a sorted list.
    switch (candidates.size()) {
    case 0:
        return { CertificateChoiceKind::None, {} };
    case 1:
        return { CertificateChoiceKind::Use, { candidates.front() } };
    default: {
        // By holder, so that the same card lists the same way every time.
        std::vector<TokenCertificate> listed(candidates.begin(), candidates.end());
        // stable_sort keeps the platform's order among certificates with equal subject and issuer.
        std::stable_sort(listed.begin(), listed.end(), [](const TokenCertificate& a, const TokenCertificate& b) {
            return std::tie(a.subject, a.issuer) < std::tie(b.subject, b.issuer);
        });
        return { CertificateChoiceKind::Ask, std::move(listed) };
    }
    }
}

void CertificateMemory::remember(const std::string& host, const std::string& uri)
{
    // A later choice for the same host replaces the earlier one.
    m_chosen[host] = uri;
}

void CertificateMemory::forget(const std::string& host)
{
    m_chosen.erase(host);
}

std::optional<std::string> CertificateMemory::find(const std::string& host) const
{
    auto it = m_chosen.find(host);
    if (it == m_chosen.end())
        return std::nullopt;
    return it->second;
}

void add_client_certificate_hooks(
    WindowSpec& spec, const Policy& policy, const std::string& portal_host, BuiltinPages* pages)
{
    // The init-capture copies the rules into the lambda, so the hook does not refer back to the
    // policy object.
    spec.pinned_client_certificate
        = [rules = policy.client_certificates](const std::string& host) { return pinned_certificate(rules, host); };
    // The hook gives nullopt when pages is null or certificate_missing_page finds no page for the
    // URL; otherwise it gives a freshly opened built-in address carrying a new token.
    spec.certificate_missing_hook = [portal_host, pages](const std::string& url) -> std::optional<std::string> {
        auto page = certificate_missing_page(url, portal_host);
        if (!page || !pages)
            return std::nullopt;
        return pages->open(*page);
    };
}

} // namespace kv
