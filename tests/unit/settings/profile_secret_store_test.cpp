// The secret store of automation runs: one file in the private profile.
#include "settings/profile_secret_store.hpp"

#include "file_io.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv {
namespace {

TEST(ProfileSecretStore, KeepsSecretsPerEntryInAPrivateFile)
{
    fake::TempHome dir;
    auto file = dir.root / "secrets.json";
    ProfileSecretStore store(file);
    // An entry is named by two strings and an optional target; with no target the entry's target
    // is "default".
    auto key = store.open_entry("Korvane Ops", "offline-key", std::nullopt);
    // Same two names but target "elsewhere": a separate entry with its own secret.
    auto other = store.open_entry("Korvane Ops", "offline-key", std::string("elsewhere"));
    ASSERT_TRUE(key && other);
    EXPECT_EQ(key->target, "default");

    // get_secret gives a result holding an optional: success with nullopt means no secret stored
    // yet, which is distinct from a read error.
    auto nothing = store.get_secret(*key);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, std::nullopt);
    ASSERT_TRUE(store.set_secret(*key, "first"));
    ASSERT_TRUE(store.set_secret(*other, "other"));
    // Setting the same entry again replaces "first", and the other entry's "other" is not
    // affected.
    ASSERT_TRUE(store.set_secret(*key, "second"));
    EXPECT_EQ(store.get_secret(*key).value(), std::optional<std::string>("second"));
    EXPECT_EQ(store.get_secret(*other).value(), std::optional<std::string>("other"));
    // A new store on the same file reads what the first wrote.
    EXPECT_EQ(ProfileSecretStore(file).get_secret(*key).value(), std::optional<std::string>("second"));

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Masking with 07777 drops the file type bits, leaving only owner read and write: 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(ProfileSecretStore, ADamagedFileIsAnErrorNotAnEmptyStore)
{
    fake::TempHome dir;
    auto file = dir.root / "secrets.json";
    // Content that does not parse as JSON.
    test::write_file(file, "{not json");
    ProfileSecretStore store(file);
    auto entry = store.open_entry("Korvane Ops", "offline-key", std::nullopt);
    auto read = store.get_secret(*entry);
    // A damaged file makes the read fail rather than report no secret, and the message says the
    // file is damaged.
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("is damaged"), std::string::npos) << read.error().message;
    // The write is refused too, so the damaged content is not overwritten and lost.
    EXPECT_FALSE(store.set_secret(*entry, "x"));
    EXPECT_EQ(test::read_file(file), "{not json");
}

} // namespace
} // namespace kv
