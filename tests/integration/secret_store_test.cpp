// desktop_offline_key over the libsecret store against a real
// gnome-keyring-daemon on a private session bus: the item it writes, the
// stored texts it keeps or replaces, and how it fails when the store is
// ambiguous, locked or absent. Every test gets a fresh keyring.
#include "secret_store_session.hpp"

#include "app/app.hpp"
#include "bridge/dispatcher.hpp"
#include "platform/services/secret_store_libsecret.hpp"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {
namespace {

using test::Keyring;
using test::PrivateSessionBus;

PrivateSessionBus* session_bus = nullptr;

// Registered as a global environment, so one private bus exists for the whole run: SetUp runs
// before the first test and TearDown after the last, and every Keyring and every libsecret call in
// the tests uses that bus.
class BusEnvironment : public ::testing::Environment {
public:
    // Before any test touches the session bus, so GIO and libsecret use ours.
    void SetUp() override { session_bus = new PrivateSessionBus(); }
    void TearDown() override
    {
        delete session_bus;
        session_bus = nullptr;
    }
};
// The static initializer registers the environment before main runs; googletest owns the
// environment from here on and deletes it, so the pointer is kept only to make the registration
// happen.
[[maybe_unused]] auto* const bus_environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// The three attributes that identify the key item. Searches match on these alone, so an item
// carrying extra attributes still counts as the key.
const std::map<std::string, std::string> key_attributes {
    { "service", "Korvane Ops" }, { "username", "offline-key" }, { "target", "default" }
};

// Filled by the responder in call(); value stays empty whenever the reply value is not a JSON
// string, as on failure.
struct Outcome {
    bool ok = false;
    std::string value;
    std::string error;
};

// What the store holds for one item, read with libsecret directly.
struct StoredItem {
    std::string path;
    std::string label;
    std::map<std::string, std::string> attributes;
    bool locked = false;
    std::optional<std::string> secret; // absent while locked
    std::string content_type;
};

// Frees the list and drops one reference per item, matching the list that
// secret_service_search_sync hands over.
struct ListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// Returns null after recording a non-fatal failure; otherwise the caller owns one reference and
// must unref it.
SecretService* service_or_fail()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        ADD_FAILURE() << "secret service: " << error->message;
        g_error_free(error);
    }
    return service;
}

// The table owns its own copies of every name and value and frees them with g_free when its last
// reference is dropped.
GHashTable* attribute_table(const std::map<std::string, std::string>& attributes)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (auto const& [name, value] : attributes)
        g_hash_table_insert(table, g_strdup(name.c_str()), g_strdup(value.c_str()));
    return table;
}

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override { start_keyring(); }

    // m_keyring_data is always set before this runs, because members are initialized before SetUp
    // and fresh_keyring assigns it first.
    void start_keyring() { m_keyring = std::make_unique<Keyring>(session_bus->connection(), m_keyring_data); }
    // The same keyring files again; the new daemon unlocks the login collection.
    void restart_keyring()
    {
        // The old daemon is destroyed before the new one starts on the same data directory and
        // bus.
        m_keyring.reset();
        start_keyring();
    }
    // An empty keyring, for the next case of a table.
    void fresh_keyring()
    {
        m_keyring.reset();
        m_keyring_data = test::make_temp_dir("keyring-data");
        start_keyring();
    }

    // A new App is built for each call over the same m_store, so whatever one call leaves behind
    // lives only in the keyring. outcome is read as soon as dispatch_command returns, so the reply
    // must already have been delivered by then.
    Outcome call()
    {
        Platform platform;
        platform.secrets = &m_store;
        App app(platform);
        Outcome outcome;
        dispatch_command(app, "desktop_offline_key", nlohmann::json::object(),
            Responder([&](bool ok, const nlohmann::json& value, const std::string& error) {
                outcome.ok = ok;
                if (value.is_string())
                    outcome.value = value.get<std::string>();
                outcome.error = error;
            }));
        return outcome;
    }

    // An item as another tool would write it: no application of ours, and
    // any extra attributes.
    void store_foreign_item(const std::string& secret, const char* content_type,
        std::map<std::string, std::string> extra = {})
    {
        // std::map::merge moves over only the names not already present. An extra entry such as {
        // "target", "x" } stays in extra, and the item keeps key_attributes' value.
        auto attributes = key_attributes;
        attributes.merge(extra);
        GHashTable* table = attribute_table(attributes);
        // The explicit length carries NUL and non-UTF-8 bytes through intact, which the
        // binary-secret test relies on.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type);
        GError* error = nullptr;
        SecretService* service = service_or_fail();
        ASSERT_TRUE(service);
        // No schema is given and there is no "application" attribute, so this item differs from
        // one the program writes itself.
        bool stored = secret_service_store_sync(service, nullptr, table, SECRET_COLLECTION_DEFAULT, "written by another tool",
            value, nullptr, &error);
        g_object_unref(service);
        secret_value_unref(value);
        g_hash_table_unref(table);
        // Asserted after every reference is released, so a failure leaks nothing; the streamed
        // error->message is only evaluated when stored is false.
        ASSERT_TRUE(stored) << error->message;
    }

    // Every item that carries the key's three attributes, locked ones included.
    std::vector<StoredItem> key_items()
    {
        std::vector<StoredItem> result;
        SecretService* service = service_or_fail();
        if (!service)
            return result;
        GHashTable* table = attribute_table(key_attributes);
        GError* error = nullptr;
        // SECRET_SEARCH_ALL returns every match rather than the first. Without
        // SECRET_SEARCH_UNLOCK, locked items come back locked, and their secret is left unloaded.
        std::unique_ptr<GList, ListDeleter> items(secret_service_search_sync(service, nullptr, table,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error));
        g_hash_table_unref(table);
        g_object_unref(service);
        if (error) {
            ADD_FAILURE() << "search: " << error->message;
            g_error_free(error);
            return result;
        }
        for (GList* it = items.get(); it; it = it->next) {
            auto* item = SECRET_ITEM(it->data);
            StoredItem stored;
            // The object path shows both the item's collection and whether an item was replaced in
            // place or recreated.
            stored.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
            char* label = secret_item_get_label(item);
            stored.label = label;
            g_free(label);
            GHashTable* attributes = secret_item_get_attributes(item);
            GHashTableIter iter;
            gpointer name;
            gpointer value;
            g_hash_table_iter_init(&iter, attributes);
            while (g_hash_table_iter_next(&iter, &name, &value))
                stored.attributes[static_cast<char*>(name)] = static_cast<char*>(value);
            g_hash_table_unref(attributes);
            stored.locked = secret_item_get_locked(item);
            // Null when the secret was not loaded, as for a locked item, which leaves
            // stored.secret empty.
            if (SecretValue* secret = secret_item_get_secret(item)) {
                gsize size = 0;
                const char* data = secret_value_get(secret, &size);
                // Built with the explicit size, so embedded NUL bytes are kept.
                stored.secret = std::string(data, size);
                stored.content_type = secret_value_get_content_type(secret);
                secret_value_unref(secret);
            }
            result.push_back(std::move(stored));
        }
        return result;
    }

    // Resolves the "default" alias without loading items. It returns an empty string, with a
    // failure recorded, when the alias is unset or the lookup fails.
    std::string default_collection_path()
    {
        SecretService* service = service_or_fail();
        if (!service)
            return {};
        GError* error = nullptr;
        SecretCollection* collection
            = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        g_object_unref(service);
        if (!collection) {
            ADD_FAILURE() << "no default collection: " << (error ? error->message : "alias unset");
            if (error)
                g_error_free(error);
            return {};
        }
        std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
        g_object_unref(collection);
        return path;
    }

    void lock_default_collection()
    {
        SecretService* service = service_or_fail();
        ASSERT_TRUE(service);
        GError* error = nullptr;
        SecretCollection* collection
            = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_TRUE(collection);
        // A one-node list on the stack, just enough to pass a single object to
        // secret_service_lock_sync without allocating.
        GList objects { collection, nullptr, nullptr };
        GList* locked = nullptr;
        // Returns how many objects were locked; the list of locked objects is received only so it
        // can be freed.
        int count = secret_service_lock_sync(service, &objects, nullptr, &locked, &error);
        g_list_free_full(locked, g_object_unref);
        g_object_unref(collection);
        g_object_unref(service);
        ASSERT_EQ(count, 1) << (error ? error->message : "nothing locked");
    }

    // Shared by every call() in a test, while the keyring daemon underneath it is restarted or
    // replaced.
    platform::LibsecretStore m_store;
    std::string m_keyring_data = test::make_temp_dir("keyring-data");
    std::unique_ptr<Keyring> m_keyring;
};

// Checks only the shape base64 gives for 32 bytes: 11 groups of 4 characters make 44, and the last
// group holds 2 bytes, so it ends in one '='.
bool is_key_text(const std::string& text)
{
    return text.size() == 44 && text.back() == '=' && text.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string::npos;
}

TEST_F(SecretStoreTest, FirstCallCreatesTheItemInTheDefaultCollectionAndLaterCallsReturnIt)
{
    auto first = call();
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(is_key_text(first.value)) << first.value.size();

    auto items = key_items();
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    // The trailing "/" makes this a check on the collection's own path and not on a longer path
    // that merely starts with it.
    EXPECT_TRUE(item.path.starts_with(default_collection_path() + "/")) << item.path;
    EXPECT_EQ(item.label, "offline-key@Korvane Ops:default (korvane-ops secret client 0.1.0)");
    const std::map<std::string, std::string> attributes { { "service", "Korvane Ops" },
        { "username", "offline-key" }, { "target", "default" }, { "application", "korvane-ops" } };
    // gnome-keyring-daemon marks a schema-less item as generic whenever it has
    // read it back from its keyring file, which may happen at any moment after
    // the write; that mark is the daemon's, not the program's.
    auto stored_attributes = item.attributes;
    // Only the daemon's generic-schema mark is stripped; any other xdg:schema value still fails
    // the comparison.
    if (auto schema = stored_attributes.find("xdg:schema");
        schema != stored_attributes.end() && schema->second == "org.freedesktop.Secret.Generic")
        stored_attributes.erase(schema);
    EXPECT_EQ(stored_attributes, attributes);
    EXPECT_EQ(item.secret, first.value);
    EXPECT_EQ(item.content_type, "text/plain");

    // The second call must return the stored text and must not add an item.
    auto second = call();
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.value, first.value);
    EXPECT_EQ(key_items().size(), 1u);
}

// A text another tool stored is the key from 40 bytes on; a shorter one is
// replaced in the same item by a new key.
TEST_F(SecretStoreTest, StoredTextIsKeptFromFortyBytesAndReplacedBelow)
{
    // The boundary pair: 39 bytes is replaced and 40 is kept, each case starting from an empty
    // keyring.
    struct Case {
        const char* name;
        std::string secret;
        bool kept;
    } const cases[] = {
        { "39 bytes", std::string(39, '7'), false },
        { "40 bytes", std::string(40, '8'), true },
    };
    for (auto const& c : cases) {
        fresh_keyring();
        store_foreign_item(c.secret, "text/plain");
        auto before = key_items();
        ASSERT_EQ(before.size(), 1u) << c.name;

        auto outcome = call();
        ASSERT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
        auto after = key_items();
        ASSERT_EQ(after.size(), 1u) << c.name;
        // The same object path shows that the short text was overwritten in the existing item
        // rather than deleted and written anew.
        EXPECT_EQ(after[0].path, before[0].path) << c.name;
        if (c.kept) {
            EXPECT_EQ(outcome.value, c.secret) << c.name;
            EXPECT_EQ(after[0].secret, c.secret) << c.name;
        } else {
            EXPECT_TRUE(is_key_text(outcome.value)) << c.name;
            EXPECT_EQ(after[0].secret, outcome.value) << c.name;
        }
    }
}

TEST_F(SecretStoreTest, TwoMatchingItemsAreReportedAndLeftAlone)
{
    // The differing "copy" attribute keeps the two writes as two separate items, each still
    // matched by the three key attributes.
    store_foreign_item(std::string(44, 'a'), "text/plain", { { "copy", "1" } });
    store_foreign_item(std::string(44, 'b'), "text/plain", { { "copy", "2" } });
    auto items = key_items();
    ASSERT_EQ(items.size(), 2u);

    auto outcome = call();
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.error.starts_with("Entry is matched by 2 credentials: ")) << outcome.error;
    // The error names the matching items by path, and 304 checks that it never echoes a stored
    // secret.
    EXPECT_NE(outcome.error.find(items[0].path), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.error.find(std::string(44, 'a')), std::string::npos);
    auto after = key_items();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].secret, items[0].secret);
    EXPECT_EQ(after[1].secret, items[1].secret);
}

TEST_F(SecretStoreTest, SecretThatIsNotUtf8IsRejectedAndKept)
{
    // At 42 bytes it is above the 40-byte threshold, so only its encoding can cause the refusal;
    // the explicit length keeps everything after the embedded NUL.
    const std::string binary("\xff\xfe\x00\x80 forty bytes of something else entirely", 42);
    store_foreign_item(binary, "application/octet-stream");
    auto outcome = call();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "Data is not UTF-8 encoded");
    auto items = key_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, binary);
}

// The bus offers no prompter, so the unlock prompt fails the way a dismissed
// one does, at once. The call is refused and changes nothing; once the
// collection is unlocked again, calls succeed and a stored key is unchanged.
TEST_F(SecretStoreTest, LockedCollectionWhoseUnlockIsDismissedIsRefused)
{
    struct Case {
        const char* name;
        bool key_before;
    } const cases[] = {
        { "no key yet", false },
        { "key stored", true },
    };
    for (auto const& c : cases) {
        fresh_keyring();
        std::string key;
        if (c.key_before) {
            auto created = call();
            ASSERT_TRUE(created.ok) << c.name << ": " << created.error;
            key = created.value;
        }
        // Locked after the optional first call, so the "key stored" case also shows that a locked
        // item is not touched.
        lock_default_collection();

        auto refused = call();
        EXPECT_FALSE(refused.ok) << c.name;
        EXPECT_TRUE(refused.error.starts_with("Couldn't access platform secure storage: ")) << c.name << ": "
                                                                                            << refused.error;
        if (!key.empty()) {
            EXPECT_EQ(refused.error.find(key), std::string::npos) << c.name;
        }
        auto items = key_items();
        // A refused call must not create an item when none existed, nor remove the existing one.
        ASSERT_EQ(items.size(), c.key_before ? 1u : 0u) << c.name;

        // Restarting on the same files unlocks the login collection again, so the next call can
        // succeed.
        restart_keyring();
        auto later = call();
        ASSERT_TRUE(later.ok) << c.name << ": " << later.error;
        if (c.key_before) {
            EXPECT_EQ(later.value, key) << c.name;
        }
        EXPECT_EQ(key_items().size(), 1u) << c.name;
    }
}

// No Keyring is started here, so nothing on the private bus provides the secret service.
TEST(SecretStoreWithoutService, CallFailsWithTheBusError)
{
    platform::LibsecretStore store;
    Platform platform;
    platform.secrets = &store;
    App app(platform);
    Outcome outcome;
    dispatch_command(app, "desktop_offline_key", nlohmann::json::object(),
        Responder([&](bool ok, const nlohmann::json&, const std::string& error) {
            outcome.ok = ok;
            outcome.error = error;
        }));
    // Drops libsecret's shared default service proxy, so a later secret_service_get_sync in this
    // process builds a fresh one.
    secret_service_disconnect();
    EXPECT_FALSE(outcome.ok);
    const std::string prefix = "Platform secure storage failure: ";
    ASSERT_TRUE(outcome.error.starts_with(prefix)) << outcome.error;
    // The bus error is passed through, and it names the secret service's bus name.
    EXPECT_NE(outcome.error.find("org.freedesktop.secrets"), std::string::npos) << outcome.error;
}

TEST(SecretStoreEntries, AbsentTargetIsDefaultAndAttributesMustBeDbusStrings)
{
    platform::LibsecretStore store;
    struct Case {
        const char* name;
        std::string service;
        std::string user;
        std::optional<std::string> target;
        const char* error; // nullptr: opens
    } const cases[] = {
        { "target absent", "Korvane Ops", "offline-key", std::nullopt, nullptr },
        { "target given", "Korvane Ops", "offline-key", "staging", nullptr },
        { "service not UTF-8", "Korvane \xff", "offline-key", std::nullopt,
            "Attribute service is invalid: not UTF-8 text without NUL characters" },
        { "user with NUL", "Korvane Ops", std::string("offline\0key", 11), std::nullopt,
            "Attribute username is invalid: not UTF-8 text without NUL characters" },
    };
    for (auto const& c : cases) {
        auto entry = store.open_entry(c.service, c.user, c.target);
        if (c.error) {
            ASSERT_FALSE(entry) << c.name;
            EXPECT_EQ(entry.error().message, c.error) << c.name;
        } else {
            ASSERT_TRUE(entry) << c.name << ": " << entry.error().message;
            // A target of std::nullopt opens the entry with target "default".
            EXPECT_EQ(*entry, (SecretEntry { c.service, c.user, c.target.value_or("default") })) << c.name;
        }
    }
}

} // namespace
} // namespace kv
