// desktop_offline_key over the in-memory secret store: which stored texts
// count as a key, what a new key looks like, and that a failed call changes
// nothing.
#include "bridge/dispatcher.hpp"
#include "command_call.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <sodium.h>

namespace kv {
namespace {

// Attributes of the one item the command reads and writes; an item that differs in any of the
// three is not treated as the key, as the test of other entries shows.
const SecretEntry key_entry { "Korvane Ops", "offline-key", "default" };

// Each test gets a fresh fake platform with an empty secret store and an app built on it, so no
// key or write count carries over between tests.
class OfflineKeyCommand : public ::testing::Test {
protected:
    // The command takes no arguments, so an empty JSON object is passed; the outcome records
    // whether it settled and succeeded, and its value or error.
    test::CommandOutcome call() { return test::call_command(*m_app, "desktop_offline_key", nlohmann::json::object()); }

    // The one item stored under the key's attributes, or nullopt.
    std::optional<std::string> stored() const
    {
        std::optional<std::string> found;
        for (auto const& item : m_platform.secrets.items) {
            if (item.entry == key_entry) {
                // A duplicate records a test failure, but the scan goes on, so the last matching
                // secret is still returned.
                EXPECT_FALSE(found) << "more than one key item";
                found = item.secret;
            }
        }
        return found;
    }

    fake::FakePlatform m_platform;
    // Initialised after m_platform, which is declared first, so make_app runs on a platform that
    // is already constructed.
    std::unique_ptr<App> m_app = m_platform.make_app();
};

// 44 characters of padded standard Base64 that decode to 32 bytes.
::testing::AssertionResult is_new_key(const std::string& text)
{
    // 32 bytes are ten full 3-byte groups plus 2 bytes, so 11 groups of 4 characters make 44,
    // ending in exactly one '='; a '=' at index 42 as well would mean only 31 bytes.
    if (text.size() != 44 || text.back() != '=' || text[42] == '=')
        return ::testing::AssertionFailure() << "not 44 characters with one '=': " << text.size();
    // 64 bytes leave room past 32, so a text that decodes to more bytes fails the length check
    // rather than the buffer.
    unsigned char raw[64];
    size_t length = 0;
    // No characters are ignored and no end pointer is passed, so any character outside the
    // standard padded alphabet makes the decode return nonzero.
    if (sodium_base642bin(raw, sizeof raw, text.data(), text.size(), nullptr, &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != 32)
        return ::testing::AssertionFailure() << "not standard Base64 of 32 bytes";
    return ::testing::AssertionSuccess();
}

TEST_F(OfflineKeyCommand, FirstCallCreatesTheKeyAndLaterCallsReturnIt)
{
    auto first = call();
    ASSERT_TRUE(first.settled && first.ok) << first.error;
    ASSERT_TRUE(first.value.is_string());
    std::string key = first.value.get<std::string>();
    EXPECT_TRUE(is_new_key(key));
    EXPECT_EQ(stored(), key);

    // Served from the stored item: the same value comes back, and the write count stays at the
    // single write made by the first call.
    auto second = call();
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.value, key);
    EXPECT_EQ(m_platform.secrets.writes, 1u);
}

// Two independent fresh stores must not produce the same key, so a key cannot be a fixed value.
TEST(OfflineKeyCommandKeys, TwoFreshStoresGetDifferentKeys)
{
    std::string keys[2];
    for (auto& key : keys) {
        fake::FakePlatform platform;
        auto app = platform.make_app();
        // A failed call leaves key empty, which then fails the shape check or the inequality
        // below.
        dispatch_command(*app, "desktop_offline_key", nlohmann::json::object(),
            Responder([&](bool ok, const nlohmann::json& value, const std::string&) {
                if (ok)
                    key = value.get<std::string>();
            }));
    }
    EXPECT_TRUE(is_new_key(keys[0]));
    EXPECT_NE(keys[0], keys[1]);
}

std::string repeat(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// A stored text is the key when it has at least 40 bytes (not characters);
// anything shorter is replaced by a new key.
TEST_F(OfflineKeyCommand, StoredTextIsKeptFromFortyBytes)
{
    // The threshold counts bytes: 13 euro signs of 3 bytes each make 39 bytes and are replaced,
    // while 20 umlauts of 2 bytes each make 40 bytes and are kept, though they are only 20
    // characters.
    struct Case {
        const char* name;
        std::string secret;
        bool kept;
    } const cases[] = {
        { "empty", "", false },
        { "39 bytes", std::string(39, 'k'), false },
        { "40 bytes", std::string(40, 'k'), true },
        { "a key of ours", "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=", true },
        { "long text", std::string(300, 'x'), true },
        { "13 euro signs, 39 bytes", repeat("\xe2\x82\xac", 13), false },
        { "20 umlauts, 40 bytes in 20 characters", repeat("\xc3\xa4", 20), true },
    };
    for (auto const& c : cases) {
        // Each case starts with exactly one key item holding its text and with a zero write count,
        // so the checks below see only this call.
        m_platform.secrets.items = { { key_entry, c.secret } };
        m_platform.secrets.writes = 0;
        auto outcome = call();
        ASSERT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
        if (c.kept) {
            EXPECT_EQ(outcome.value, c.secret) << c.name;
            EXPECT_EQ(m_platform.secrets.writes, 0u) << c.name;
        } else {
            EXPECT_TRUE(is_new_key(outcome.value.get<std::string>())) << c.name;
            // stored() also fails when the old text remains beside the new key, so this shows the
            // item was replaced, not added.
            EXPECT_EQ(stored(), outcome.value.get<std::string>()) << c.name;
        }
    }
}

TEST_F(OfflineKeyCommand, AnItemOfAnotherEntryIsNotTheKey)
{
    const std::string other(44, 'o');
    m_platform.secrets.items = { { { "Korvane Ops", "offline-key", "staging" }, other },
        { { "Other App", "offline-key", "default" }, other } };
    auto outcome = call();
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_NE(outcome.value, other);
    // Both foreign items stay, and the command adds its own key as a third item.
    EXPECT_EQ(m_platform.secrets.items.size(), 3u);
}

// Every failure rejects with the store's own text and leaves the store as it was.
TEST_F(OfflineKeyCommand, FailuresRejectWithTheStoreTextAndChangeNothing)
{
    // Ten bytes, under the 40-byte threshold, so without an injected failure the command would
    // replace it.
    const std::string short_text(10, 's');
    struct Case {
        const char* name;
        std::optional<std::string> before; // the key item before the call
        // Each of these makes the fake store fail one stage with the given text; a stage left
        // unset succeeds.
        std::optional<std::string> open_failure;
        std::optional<std::string> get_failure;
        std::optional<std::string> set_failure;
        const char* error;
    } const cases[] = {
        { "attribute refused", std::nullopt, "Attribute service is invalid: empty", {}, {},
            "Attribute service is invalid: empty" },
        { "store unreachable", std::nullopt, {}, "Platform secure storage failure: no bus", {},
            "Platform secure storage failure: no bus" },
        { "locked on read", short_text, {}, "Couldn't access platform secure storage: locked", {},
            "Couldn't access platform secure storage: locked" },
        { "not UTF-8", std::nullopt, {}, "Data is not UTF-8 encoded", {}, "Data is not UTF-8 encoded" },
        { "locked on create", std::nullopt, {}, {}, "Couldn't access platform secure storage: dismissed",
            "Couldn't access platform secure storage: dismissed" },
        { "failed replace", short_text, {}, {}, "Platform secure storage failure: gone",
            "Platform secure storage failure: gone" },
    };
    for (auto const& c : cases) {
        auto& store = m_platform.secrets;
        store.items.clear();
        if (c.before)
            store.items.push_back({ key_entry, *c.before });
        // All three failures are assigned in every case, so a failure left over from the previous
        // case never carries over.
        store.open_failure = c.open_failure;
        store.get_failure = c.get_failure;
        store.set_failure = c.set_failure;
        auto outcome = call();
        ASSERT_TRUE(outcome.settled) << c.name;
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        // No item appears where there was none, and a short item keeps its text even though it
        // would otherwise have been replaced.
        EXPECT_EQ(stored(), c.before) << c.name;
    }
}

// Two items match the key's attributes; the command refuses to pick one and deletes neither.
TEST_F(OfflineKeyCommand, TwoMatchingItemsAreReportedAndKeptAsTheyAre)
{
    m_platform.secrets.items = { { key_entry, std::string(44, 'a') }, { key_entry, std::string(44, 'b') } };
    auto outcome = call();
    EXPECT_FALSE(outcome.ok);
    // Only the start of the message is fixed; it carries the number of matches.
    EXPECT_TRUE(outcome.error.starts_with("Entry is matched by 2 credentials: ")) << outcome.error;
    ASSERT_EQ(m_platform.secrets.items.size(), 2u);
    EXPECT_EQ(m_platform.secrets.items[1].secret, std::string(44, 'b'));
}

} // namespace
} // namespace kv
