// A proxy's credentials as one Secret Service item per proxy, through
// libsecret's synchronous calls (each makes its own main context, so they
// are safe on the updater's worker threads too).
#include "platform/services/proxy_credentials_libsecret.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace kv::platform {
namespace {

constexpr const char* item_label = "Korvane Ops Proxy";

const SecretSchema* proxy_schema()
{
    static const SecretSchema schema = { "org.korvane.ops.Proxy", SECRET_SCHEMA_NONE,
        {
            { "host", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "port", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "user", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    return &schema;
}

struct ListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// Takes over the error: it is freed here, so the caller must not touch it afterwards. A null error
// or message gives the fixed fallback text.
std::string error_text(GError* error)
{
    std::string text = error && error->message ? error->message : "the secret service gave no reason";
    g_clear_error(&error);
    return text;
}

} // namespace

// Searches by host and port only, so items for every user of this proxy match. The first item with
// a non-empty user and a text password wins; items lacking either are skipped. A search error is
// logged and gives nullopt, the same as finding nothing.
std::optional<ProxyCredentials> stored_proxy_credentials(const std::string& host, uint16_t port)
{
    const std::string port_text = std::to_string(port);
    GError* error = nullptr;
    // The list owns a reference to each item; ListDeleter drops them all with the list.
    std::unique_ptr<GList, ListDeleter> items(secret_password_search_sync(proxy_schema(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error, "host",
        host.c_str(), "port", port_text.c_str(), nullptr));
    if (error) {
        g_printerr(
            "Korvane Ops: no stored proxy sign-in for %s:%u: %s\n", host.c_str(), port, error_text(error).c_str());
        return std::nullopt;
    }
    for (GList* item = items.get(); item; item = item->next) {
        auto* retrievable = SECRET_RETRIEVABLE(item->data);
        GHashTable* attributes = secret_retrievable_get_attributes(retrievable);
        const char* user = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "user")) : nullptr;
        std::optional<ProxyCredentials> found;
        if (user && *user) {
            // Passing no error means a failed read just yields a null value, and the item is
            // skipped.
            SecretValue* value = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, nullptr);
            const char* password = value ? secret_value_get_text(value) : nullptr;
            if (password)
                found = ProxyCredentials { user, password };
            if (value)
                secret_value_unref(value);
        }
        // The table is released only after `found` has copied `user`, because `user` points into
        // the table.
        if (attributes)
            g_hash_table_unref(attributes);
        if (found)
            return found;
    }
    return std::nullopt;
}

Result<void> store_proxy_credentials(const std::string& host, uint16_t port, const ProxyCredentials& credentials)
{
    const std::string port_text = std::to_string(port);
    GError* error = nullptr;
    // One item per proxy: the one of an earlier user name goes.
    secret_password_clear_sync(
        proxy_schema(), nullptr, &error, "host", host.c_str(), "port", port_text.c_str(), nullptr);
    // Clearing when nothing matched fails without setting an error, so only a set error counts as
    // failure here.
    if (error)
        return fail("the old proxy sign-in could not be removed: " + error_text(error));
    // The new item goes into the default collection, keyed by host, port and user, with
    // `item_label` as its label.
    if (!secret_password_store_sync(proxy_schema(), SECRET_COLLECTION_DEFAULT, item_label, credentials.password.c_str(),
            nullptr, &error, "host", host.c_str(), "port", port_text.c_str(), "user", credentials.user.c_str(),
            nullptr))
        return fail("the proxy sign-in could not be stored: " + error_text(error));
    return {};
}

} // namespace kv::platform
