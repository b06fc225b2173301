// Which of the user's certificates answers a server that asks for one: the
// candidates on the tokens, the administrators' pick for a host, and the
// choice kept for a host within one run. The platform lists the tokens and
// shows the dialogs; everything it decides is here.
#pragma once

#include "app/platform.hpp"
#include "app/policy.hpp"
#include "page/builtin_pages.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One certificate on a token, as the platform lists it.
struct TokenCertificate {
    std::string uri; // pkcs11: URI of the certificate object
    std::string key_uri; // pkcs11: URI of its private key
    std::string token; // the token's label, named in the PIN dialog
    std::string subject; // distinguished names as text ("CN=…,O=…")
    std::string issuer;
    std::string issuer_der; // the issuer's DER-encoded name, as a server names the CAs it accepts
    bool authority = false; // a CA's certificate (a trust list on a token), never offered
    bool operator==(const TokenCertificate&) const = default;
};

// RFC 7512 matching: true when every attribute in the path of `pattern`
// is in `uri` with the same value (percent-encoding decoded). An attribute
// named twice, an empty pattern or text that is no pkcs11: URI never matches.
bool pkcs11_uri_matches(std::string_view pattern, std::string_view uri);

// The certificates a server may be offered: no authorities, and where the
// server names the CAs it accepts (DER-encoded names), only those they issued.
std::vector<TokenCertificate> certificate_candidates(
    std::vector<TokenCertificate> certificates, std::span<const std::string> accepted_issuers);

// The host of a request as the policy names it: lower case, the port only
// when it is not 443.
std::string certificate_host(std::string_view host, unsigned port);

// The certificate the policy picks for `host` (as certificate_host gives
// it): the first rule for that host, or nothing.
std::optional<std::string> pinned_certificate(std::span<const ClientCertificateRule> rules, std::string_view host);

enum class CertificateChoiceKind {
    Use, // answer with the one certificate, without asking
    Ask, // let the user pick one of the certificates
    None, // nothing on this computer fits
};
struct CertificateChoice {
    CertificateChoiceKind kind;
    std::vector<TokenCertificate> certificates; // Use: the one; Ask: the list; None: empty
    bool operator==(const CertificateChoice&) const = default;
};

// The policy's pick first, then the user's earlier choice for the host
// (a certificate URI), then the only candidate; several are asked about,
// listed by holder.
// A pick that matches no candidate is passed over.
CertificateChoice choose_certificate(std::span<const TokenCertificate> candidates,
    const std::optional<std::string>& pinned, const std::optional<std::string>& remembered);

// The certificate chosen for each host within one run (never written
// anywhere): a second page of the host is not asked about again.
class CertificateMemory {
public:
    void remember(const std::string& host, const std::string& uri);
    void forget(const std::string& host);
    std::optional<std::string> find(const std::string& host) const;

private:
    std::map<std::string, std::string> m_chosen;
};

// Gives a window the policy's picks and, for an in-app address, the trust
// page that says the certificate is missing (opened in `pages`).
void add_client_certificate_hooks(
    WindowSpec& spec, const Policy& policy, const std::string& portal_host, BuiltinPages* pages);

} // namespace kv
