// The secret store over libsecret's synchronous API: the core calls it on the
// main-loop thread and waits, unlock prompts included. Secrets travel as
// text/plain values and are never logged or put into an error text.
#include "platform/services/secret_store_libsecret.hpp"

#include "app/config.hpp"
#include "platform/glib/gref.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace kv::platform {
namespace {

// Names this client in the items it writes; no lookup depends on it.
constexpr const char* client_application = "korvane-ops";
constexpr const char* client_name = "korvane-ops secret client";

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

Error storage_failure(const std::string& detail) { return Error { "Platform secure storage failure: " + detail }; }
Error access_refused(const std::string& detail) { return Error { "Couldn't access platform secure storage: " + detail }; }

// A locked collection that stayed locked (its unlock prompt was dismissed or
// could not be shown) is a refusal; everything else is a store failure.
Error store_error(const GError* error)
{
    if (!error)
        return storage_failure("the secret service gave no reason");
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return access_refused(error->message);
    return storage_failure(error->message);
}

Result<GRef<SecretService>> connect()
{
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service)
        return tl::unexpected(store_error(error.get()));
    return GRef<SecretService>::adopt(service);
}

// The lookup attributes; the strings stay owned by `entry`. No schema goes
// with them: an item is matched by these attributes alone, whoever wrote it,
// and ours carries exactly them and `application`.
HashTablePtr lookup_attributes(const SecretEntry& entry)
{
    HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(entry.user.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(entry.target.c_str()));
    return attributes;
}

// Every item in any collection with the entry's three attributes. Locked
// items are offered for unlocking; those still locked afterwards are kept in
// the list, locked.
Result<ItemListPtr> find_items(SecretService* service, const SecretEntry& entry, SecretSearchFlags extra)
{
    auto attributes = lookup_attributes(entry);
    GError* raw = nullptr;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra);
    GList* items = secret_service_search_sync(service, nullptr, attributes.get(), flags, nullptr, &raw);
    ErrorPtr error(raw);
    if (error)
        return tl::unexpected(store_error(error.get()));
    return ItemListPtr(items);
}

Error ambiguous(const GList* items)
{
    std::string names;
    for (const GList* it = items; it; it = it->next) {
        if (!names.empty())
            names += ", ";
        names += g_dbus_proxy_get_object_path(G_DBUS_PROXY(it->data));
    }
    return Error { "Entry is matched by " + std::to_string(g_list_length(const_cast<GList*>(items)))
        + " credentials: [" + names + "]" };
}

// Valid UTF-8; unlike g_utf8_validate alone, a NUL character is valid too.
bool is_utf8(const char* data, size_t size)
{
    const char* end = data + size;
    while (data < end) {
        const char* stop = nullptr;
        if (g_utf8_validate_len(data, static_cast<gsize>(end - data), &stop))
            return true;
        if (*stop != '\0')
            return false;
        data = stop + 1;
    }
    return true;
}

std::string item_label(const SecretEntry& entry)
{
    return entry.user + "@" + entry.service + ":" + entry.target + " (" + client_name + " "
        + builtin_config().version + ")";
}

} // namespace

Result<SecretEntry> LibsecretStore::open_entry(const std::string& service, const std::string& user,
                                               const std::optional<std::string>& target)
{
    SecretEntry entry { service, user, target.value_or("default") };
    // Attribute values travel as D-Bus strings, which must be UTF-8 without NUL.
    struct Attribute {
        const char* name;
        const std::string& value;
    } const attributes[] = { { "service", entry.service }, { "username", entry.user }, { "target", entry.target } };
    for (auto const& attribute : attributes) {
        if (!g_utf8_validate_len(attribute.value.data(), attribute.value.size(), nullptr))
            return fail(std::string("Attribute ") + attribute.name + " is invalid: not UTF-8 text without NUL characters");
    }
    return entry;
}

Result<std::optional<std::string>> LibsecretStore::get_secret(const SecretEntry& entry)
{
    KV_ASSIGN_OR_RETURN(auto service, connect());
    KV_ASSIGN_OR_RETURN(auto items, find_items(service.get(), entry, SECRET_SEARCH_LOAD_SECRETS));
    if (!items)
        return std::optional<std::string>();
    if (items->next)
        return tl::unexpected(ambiguous(items.get()));

    auto* item = SECRET_ITEM(items->data);
    if (secret_item_get_locked(item))
        return tl::unexpected(access_refused("the item is locked"));
    ValuePtr value(secret_item_get_secret(item));
    if (!value)
        return tl::unexpected(storage_failure("the secret of the item could not be read"));
    gsize size = 0;
    const char* data = secret_value_get(value.get(), &size);
    if (!is_utf8(data, size))
        return fail("Data is not UTF-8 encoded");
    return std::optional<std::string>(std::string(data, size));
}

Result<void> LibsecretStore::set_secret(const SecretEntry& entry, const std::string& secret)
{
    KV_ASSIGN_OR_RETURN(auto service, connect());
    KV_ASSIGN_OR_RETURN(auto items, find_items(service.get(), entry, SECRET_SEARCH_NONE));
    if (items && items->next)
        return tl::unexpected(ambiguous(items.get()));

    // The value copies the secret into libsecret's non-pageable memory, which
    // is cleared when the value is freed.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    if (items) {
        // Replace the secret of the item found, whoever wrote it.
        auto* item = SECRET_ITEM(items->data);
        if (secret_item_get_locked(item))
            return tl::unexpected(access_refused("the item is locked"));
        secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
    } else {
        auto attributes = lookup_attributes(entry);
        g_hash_table_insert(attributes.get(), const_cast<char*>("application"), const_cast<char*>(client_application));
        std::string label = item_label(entry);
        // The default collection is unlocked first when it is locked; a
        // dismissed prompt leaves it locked and the item uncreated.
        secret_service_store_sync(service.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
            label.c_str(), value.get(), nullptr, &raw);
    }
    ErrorPtr error(raw);
    if (error)
        return tl::unexpected(store_error(error.get()));
    return {};
}

} // namespace kv::platform
