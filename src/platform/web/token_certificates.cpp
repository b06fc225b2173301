// The certificates on the user's PKCS#11 tokens, through libgck.
#include "platform/web/token_certificates.hpp"

#include <cstdio>
// libgck asks its users to say that they follow its API changes; the few
// calls used here have been the same since gcr 3.0.
#define GCK_API_SUBJECT_TO_CHANGE 1
#include <gck/gck.h>
#include <memory>

namespace kv::platform {
namespace {

    // p11-kit's own module serves the system's trust anchors as certificates.
    constexpr const char* trust_module_model = "p11-kit-trust";
    // Compared with the CKA_CERTIFICATE_CATEGORY value in read_certificate.
    constexpr gulong category_authority = 2;

    // These deleters let unique_ptr free each object with libgck's or GLib's own function.
    struct AttributesUnref {
        void operator()(GckAttributes* attributes) const { gck_attributes_unref(attributes); }
    };
    using Attributes = std::unique_ptr<GckAttributes, AttributesUnref>;
    struct TokenInfoFree {
        void operator()(GckTokenInfo* info) const { gck_token_info_free(info); }
    };
    using TokenInfo = std::unique_ptr<GckTokenInfo, TokenInfoFree>;
    struct CharFree {
        void operator()(char* text) const { g_free(text); }
    };
    using Text = std::unique_ptr<char, CharFree>;

    // Loaded at the first request for a certificate and kept: loading a
    // module starts its reader service, which outlives one request.
    GList* registered_modules()
    {
        // The static is initialized once, on the first call. Neither an error nor an empty result
        // is retried for the rest of the run, and the list is never freed. An error is logged, but
        // whatever list came back is still used.
        static GList* modules = [] {
            GError* error = nullptr;
            GList* list = gck_modules_initialize_registered(nullptr, &error);
            if (error) {
                std::fprintf(stderr, "Korvane Ops: PKCS#11 modules: %s\n", error->message);
                g_error_free(error);
            }
            return list;
        }();
        return modules;
    }

    // Returns "" for a missing or invalid attribute or a null value. Otherwise it copies the raw
    // bytes with their length, so embedded zero bytes survive.
    std::string bytes_of(const GckAttribute* attribute)
    {
        if (!attribute || gck_attribute_is_invalid(attribute) || !attribute->value)
            return {};
        return std::string(reinterpret_cast<const char*>(attribute->value), attribute->length);
    }

    // pkcs11:…;id=…;type=cert (or type=private for `object_class` CKO_PRIVATE_KEY).
    std::string object_uri(GckTokenInfo* token, const std::string& id, gulong object_class)
    {
        // The URI names the object by class and CKA_ID on the given token. An empty URI results if
        // gck_uri_build returns nothing.
        GckBuilder builder = GCK_BUILDER_INIT;
        gck_builder_add_ulong(&builder, CKA_CLASS, object_class);
        gck_builder_add_data(&builder, CKA_ID, reinterpret_cast<const guchar*>(id.data()), id.size());
        GckUriData* data = gck_uri_data_new();
        // The URI data gets its own copy of the token info and a sunk reference to the attributes.
        // gck_uri_data_free releases both.
        data->token_info = gck_token_info_copy(token);
        data->attributes = gck_attributes_ref_sink(gck_builder_end(&builder));
        Text uri(gck_uri_build(data, static_cast<GckUriFlags>(GCK_URI_FOR_OBJECT_ON_TOKEN)));
        gck_uri_data_free(data);
        return uri ? uri.get() : "";
    }

    // The names as text, through the TLS backend's own reading of the DER.
    void read_names(const std::string& der, TokenCertificate& certificate)
    {
        // The DER is copied into a GByteArray for the "certificate" construct property. The
        // array's reference goes once construction is done.
        GByteArray* array = g_byte_array_new();
        g_byte_array_append(array, reinterpret_cast<const guint8*>(der.data()), der.size());
        GError* error = nullptr;
        auto* tls = static_cast<GTlsCertificate*>(
            g_initable_new(g_tls_backend_get_certificate_type(g_tls_backend_get_default()), nullptr, &error,
                "certificate", array, nullptr));
        g_byte_array_unref(array);
        // If the TLS backend cannot parse the DER, subject and issuer keep their earlier values,
        // which are empty for a new certificate.
        if (!tls) {
            g_clear_error(&error);
            return;
        }
        Text subject(g_tls_certificate_get_subject_name(tls));
        Text issuer(g_tls_certificate_get_issuer_name(tls));
        certificate.subject = subject ? subject.get() : "";
        certificate.issuer = issuer ? issuer.get() : "";
        g_object_unref(tls);
    }

    // The object's session leads to its slot, and the slot to its token. Objects on the p11-kit
    // trust token are skipped, since that token serves system anchors.
    std::optional<TokenCertificate> read_certificate(GckObject* object)
    {
        GRef<GckSession> session = GRef<GckSession>::adopt(gck_object_get_session(object));
        GRef<GckSlot> slot = GRef<GckSlot>::adopt(session ? gck_session_get_slot(session.get()) : nullptr);
        TokenInfo token(slot ? gck_slot_get_token_info(slot.get()) : nullptr);
        // An object whose token info cannot be read is skipped as well.
        if (!token || g_strcmp0(token->model, trust_module_model) == 0)
            return std::nullopt;
        GError* error = nullptr;
        Attributes attributes(gck_object_get(object, nullptr, &error, CKA_VALUE, CKA_ID, CKA_ISSUER,
            CKA_CERTIFICATE_CATEGORY, CKA_TRUSTED, GCK_INVALID));
        if (!attributes) {
            g_clear_error(&error);
            return std::nullopt;
        }
        const std::string der = bytes_of(gck_attributes_find(attributes.get(), CKA_VALUE));
        const std::string id = bytes_of(gck_attributes_find(attributes.get(), CKA_ID));
        // Without both the DER value and an ID, no URI and no names can be built, so the object is
        // dropped.
        if (der.empty() || id.empty())
            return std::nullopt;
        TokenCertificate certificate;
        // Both URIs share the certificate's CKA_ID and differ only in object class. Whether a
        // private key exists is not checked here.
        certificate.uri = object_uri(token.get(), id, CKO_CERTIFICATE);
        certificate.key_uri = object_uri(token.get(), id, CKO_PRIVATE_KEY);
        certificate.token = token->label ? token->label : "";
        certificate.issuer_der = bytes_of(gck_attributes_find(attributes.get(), CKA_ISSUER));
        gulong category = 0;
        gboolean trusted = FALSE;
        // It is an authority if its category equals category_authority, or if CKA_TRUSTED is true.
        // A missing attribute counts as false.
        certificate.authority = (gck_attributes_find_ulong(attributes.get(), CKA_CERTIFICATE_CATEGORY, &category)
                                    && category == category_authority)
            || (gck_attributes_find_boolean(attributes.get(), CKA_TRUSTED, &trusted) && trusted);
        read_names(der, certificate);
        return certificate;
    }

} // namespace

// Enumerates certificate objects across every registered module through read-only sessions. An
// enumerator error is logged and ends the listing, keeping what was found before it.
std::vector<TokenCertificate> list_token_certificates()
{
    std::vector<TokenCertificate> certificates;
    GList* modules = registered_modules();
    if (!modules)
        return certificates;
    GckBuilder builder = GCK_BUILDER_INIT;
    gck_builder_add_ulong(&builder, CKA_CLASS, CKO_CERTIFICATE);
    GRef<GckEnumerator> enumerator = GRef<GckEnumerator>::adopt(
        gck_modules_enumerate_objects(modules, gck_builder_end(&builder), GCK_SESSION_READ_ONLY));
    for (;;) {
        GError* error = nullptr;
        GckObject* object = gck_enumerator_next(enumerator.get(), nullptr, &error);
        if (!object) {
            if (error) {
                std::fprintf(stderr, "Korvane Ops: listing the tokens' certificates: %s\n", error->message);
                g_error_free(error);
            }
            break;
        }
        // Unreadable objects and trust-token objects are skipped without ending the listing.
        if (auto certificate = read_certificate(object))
            certificates.push_back(std::move(*certificate));
        g_object_unref(object);
    }
    return certificates;
}

// GIO builds the certificate from the two PKCS#11 URIs. On failure it returns the GError text, or
// a fixed message when there is none. On success the reference is adopted.
Result<GRef<GTlsCertificate>> tls_certificate_for(const TokenCertificate& certificate)
{
    GError* error = nullptr;
    GTlsCertificate* tls
        = g_tls_certificate_new_from_pkcs11_uris(certificate.uri.c_str(), certificate.key_uri.c_str(), &error);
    if (!tls) {
        std::string message = error ? error->message : "unbekannter Fehler";
        g_clear_error(&error);
        return fail(message);
    }
    return GRef<GTlsCertificate>::adopt(tls);
}

} // namespace kv::platform
