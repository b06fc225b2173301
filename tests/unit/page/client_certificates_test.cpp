// Which certificate answers a server: candidates, the policy's pick, the
// choice kept for a host, and the pkcs11: URI matching behind the pick.
#include "page/client_certificates.hpp"

#include "page/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

    // The two URIs differ only in their id attribute, so the tests treat them as two certificates
    // on the same token.
    const std::string erika_uri = "pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=1a2b;"
                                  "token=Testkarte;id=%01;type=cert";
    const std::string max_uri = "pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=1a2b;"
                                "token=Testkarte;id=%02;type=cert";

    // Every helper certificate has the same token label and issuer name, with its second field
    // empty; issuer_der is the value certificate_candidates compares with the issuers the server
    // accepts, and authority marks a CA certificate.
    TokenCertificate certificate(std::string uri, std::string subject, std::string issuer_der, bool authority = false)
    {
        return { std::move(uri), "", "Testkarte", std::move(subject), "CN=Test CA", std::move(issuer_der), authority };
    }

    // A pattern matches when each attribute it names is present in the certificate URI with an
    // equal value after percent-decoding, so a shorter pattern matches more certificates.
    TEST(ClientCertificates, Pkcs11UrisMatchWhenEveryAttributeOfThePatternIsThere)
    {
        struct Case {
            const char* name;
            std::string pattern;
            bool expected;
        } const cases[] = {
            { "the same URI", erika_uri, true },
            { "token and id", "pkcs11:token=Testkarte;id=%01", true },
            { "encoded letters match plain ones", "pkcs11:token=Test%6Barte", true },
            { "lower-case hex", "pkcs11:token=Test%6barte", true },
            { "a space encoded", "pkcs11:model=SoftHSM%20v2", true },
            { "query attributes name no object", "pkcs11:token=Testkarte?pin-value=1234", true },
            { "another id", "pkcs11:token=Testkarte;id=%02", false },
            { "another token", "pkcs11:token=Dienstkarte;id=%01", false },
            { "an attribute the certificate lacks", "pkcs11:token=Testkarte;object=Erika", false },
            { "values compare case-sensitively", "pkcs11:token=testkarte", false },
            { "no attributes at all", "pkcs11:", false },
            { "no pkcs11 URI", "token=Testkarte", false },
            { "an attribute named twice", "pkcs11:token=Testkarte;token=Testkarte", false },
            { "a broken escape", "pkcs11:id=%0", false },
            { "an attribute without a value sign", "pkcs11:token", false },
        };
        // A percent-escaped letter equals the plain letter, with hex digits of either case, but
        // values compare case-sensitively; an empty pattern, a repeated attribute, a cut-off
        // escape or a name without a value sign never match, and a query part after the question
        // mark is not compared.
        for (const auto& c : cases)
            EXPECT_EQ(pkcs11_uri_matches(c.pattern, erika_uri), c.expected) << c.name;
        // The certificate side must itself be a pkcs11 URI; an https address does not match even a
        // pattern that would match a certificate.
        EXPECT_FALSE(pkcs11_uri_matches("pkcs11:token=Testkarte", "https://example.org/")) << "a URI that is none";
    }

    // The CA certificate has the same issuer as the first one, so only its authority flag keeps it
    // out of every case.
    TEST(ClientCertificates, CandidatesLeaveOutAuthoritiesAndIssuersTheServerDoesNotName)
    {
        const TokenCertificate erika = certificate(erika_uri, "CN=Erika", "ca-1");
        const TokenCertificate max = certificate(max_uri, "CN=Max", "ca-2");
        const TokenCertificate anchor
            = certificate("pkcs11:token=Testkarte;id=%09;type=cert", "CN=Test CA", "ca-1", true);
        struct Case {
            const char* name;
            std::vector<std::string> accepted;
            std::vector<TokenCertificate> expected;
        } const cases[] = {
            { "the server names no CA", {}, { erika, max } },
            { "the server names one CA", { "ca-2" }, { max } },
            { "the server names both", { "ca-1", "ca-2" }, { erika, max } },
            { "the server names another CA", { "ca-3" }, {} },
        };
        // The input order is first, CA, second; each expected list keeps that order without the
        // CA, an empty accepted list lets every other certificate through, and an issuer the
        // server does not name leaves an empty list.
        for (const auto& c : cases)
            EXPECT_EQ(certificate_candidates({ erika, anchor, max }, c.accepted), c.expected) << c.name;
    }

    // certificate_host lower-cases the host, drops port 443 and port 0, keeps any other port after
    // a colon, and brackets an IPv6 address before its port, so "::1" with 8443 gives
    // "[::1]:8443".
    TEST(ClientCertificates, HostsAreNamedAsThePolicyNamesThem)
    {
        struct Case {
            const char* host;
            unsigned port;
            std::string expected;
        } const cases[] = {
            { "Portal.Example.com", 443, "portal.example.com" },
            { "portal.example.com", 8443, "portal.example.com:8443" },
            { "127.0.0.1", 0, "127.0.0.1" },
            { "::1", 8443, "[::1]:8443" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(certificate_host(c.host, c.port), c.expected) << c.host;
        // Two rules name the same bare host with different URIs, and a host with a port is a key
        // of its own.
        const std::vector<ClientCertificateRule> rules { { "portal.example.com", "pkcs11:id=%01" },
            { "portal.example.com:8443", "pkcs11:id=%02" }, { "portal.example.com", "pkcs11:id=%03" } };
        // The host must equal a rule's host exactly, and the first such rule is taken, so the
        // third rule is never reached.
        EXPECT_EQ(pinned_certificate(rules, "portal.example.com"), "pkcs11:id=%01") << "the first rule wins";
        EXPECT_EQ(pinned_certificate(rules, "portal.example.com:8443"), "pkcs11:id=%02");
        EXPECT_EQ(pinned_certificate(rules, "other.example.com"), std::nullopt);
    }

    // The policy's pin is tried first, then the run's remembered URI, each matched as a pattern
    // against the candidates; if neither matches, a single candidate is used, several are asked
    // for, and none gives None.
    TEST(ClientCertificates, ThePolicyThenTheRunsChoiceThenTheOnlyCandidateAnswer)
    {
        const TokenCertificate erika = certificate(erika_uri, "CN=Erika", "ca-1");
        // Both share an issuer, so only their URIs tell them apart.
        const TokenCertificate max = certificate(max_uri, "CN=Max", "ca-1");
        using enum CertificateChoiceKind;
        struct Case {
            const char* name;
            std::vector<TokenCertificate> candidates;
            std::optional<std::string> pinned;
            std::optional<std::string> remembered;
            CertificateChoice expected;
        } const cases[] = {
            { "nothing on the tokens", {}, std::nullopt, std::nullopt, { None, {} } },
            { "a pick with nothing on the tokens", {}, "pkcs11:id=%01", std::nullopt, { None, {} } },
            { "one certificate", { erika }, std::nullopt, std::nullopt, { Use, { erika } } },
            { "two certificates, listed by holder", { max, erika }, std::nullopt, std::nullopt,
                { Ask, { erika, max } } },
            { "the policy picks the second", { erika, max }, "pkcs11:token=Testkarte;id=%02", std::nullopt,
                { Use, { max } } },
            { "the policy's pick over the run's choice", { erika, max }, "pkcs11:id=%02", erika_uri, { Use, { max } } },
            { "a pick of a certificate not there is passed over", { erika, max }, "pkcs11:id=%07", std::nullopt,
                { Ask, { erika, max } } },
            { "the run's choice for the host", { erika, max }, std::nullopt, max_uri, { Use, { max } } },
            { "a choice whose card is gone", { erika, max }, std::nullopt, "pkcs11:token=Alt;id=%01;type=cert",
                { Ask, { erika, max } } },
        };
        // A pin or memory that matches no candidate is passed over, not an error; the pin wins
        // even when memory names the other certificate; with no candidates the result is None
        // whatever is pinned; and several candidates come back sorted by subject.
        for (const auto& c : cases)
            EXPECT_EQ(choose_certificate(c.candidates, c.pinned, c.remembered), c.expected) << c.name;
    }

    // CertificateMemory keeps one URI per host key: remembering again replaces the earlier URI,
    // the key with a port is separate, and forget removes only its own host.
    TEST(ClientCertificates, TheRunKeepsOneChoicePerHost)
    {
        CertificateMemory memory;
        EXPECT_EQ(memory.find("portal.example.com"), std::nullopt);
        memory.remember("portal.example.com", erika_uri);
        memory.remember("idp.example.com", max_uri);
        memory.remember("portal.example.com", max_uri);
        EXPECT_EQ(memory.find("portal.example.com"), max_uri);
        EXPECT_EQ(memory.find("portal.example.com:8443"), std::nullopt);
        memory.forget("portal.example.com");
        EXPECT_EQ(memory.find("portal.example.com"), std::nullopt);
        EXPECT_EQ(memory.find("idp.example.com"), max_uri);
    }

    // The hooks get a policy that pins a URI for the built-in portal host and a pointer to the
    // BuiltinPages below, from which the missing-certificate page is issued.
    TEST(ClientCertificates, TheMissingCertificatePageIsOnlyForInAppAddresses)
    {
        const std::string host = builtin_portal_host();
        WindowSpec spec;
        BuiltinPages pages(host, "https://" + host + "/operator");
        add_client_certificate_hooks(
            spec, Policy { .client_certificates = { { host, "pkcs11:id=%01" } } }, host, &pages);
        EXPECT_EQ(spec.pinned_client_certificate(host), "pkcs11:id=%01");
        EXPECT_EQ(spec.pinned_client_certificate("other.example"), std::nullopt);
        // For an in-app address the hook gives the address of a built-in page carrying a token,
        // not the document itself.
        auto page = spec.certificate_missing_hook("https://" + host + "/operator/flights");
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->starts_with("kvops-app://app.kvops.invalid/certificate.html?id=")) << *page;
        auto document = pages.document(*page);
        ASSERT_TRUE(document);
        // The German sentence says no certificate needed for this page was found on this computer;
        // the host must appear in the page as well.
        EXPECT_NE(
            document->find("Für diese Seite ist ein Zertifikat nötig, das auf diesem Computer nicht gefunden wurde."),
            std::string::npos);
        EXPECT_NE(document->find(host), std::string::npos);
        // Another host and built-in content get no page at all.
        EXPECT_EQ(spec.certificate_missing_hook("https://elsewhere.example/"), std::nullopt);
        EXPECT_EQ(spec.certificate_missing_hook("kvops-app://app.kvops.invalid/index.html"), std::nullopt);
    }

} // namespace
} // namespace kv
