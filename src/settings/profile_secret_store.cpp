// The profile's secret file: a JSON array of {service, user, target, secret}.
#include "settings/profile_secret_store.hpp"

#include "base/atomic_file.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kv {
namespace {

// Any file that cannot be opened, absent or not, counts as an empty list, so the first run reads
// no secrets and the first write creates the file.
Result<nlohmann::json> read_items(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return nlohmann::json::array();
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON parses to a discarded value, which is not an array, so bad
    // text and JSON that is not a list both end in the damaged error.
    auto items = nlohmann::json::parse(text.str(), nullptr, false);
    if (!items.is_array())
        return fail("the profile's secret file " + file.string() + " is damaged");
    return items;
}

bool matches(const nlohmann::json& item, const SecretEntry& entry)
{
    // Missing fields compare as empty strings; an item without a string secret never matches, so
    // it is neither returned nor replaced.
    return item.is_object() && item.value("service", "") == entry.service && item.value("user", "") == entry.user
        && item.value("target", "") == entry.target && item.contains("secret") && item["secret"].is_string();
}

} // namespace

ProfileSecretStore::ProfileSecretStore(std::filesystem::path file)
    : m_file(std::move(file))
{
}

Result<SecretEntry> ProfileSecretStore::open_entry(
    const std::string& service, const std::string& user, const std::optional<std::string>& target)
{
    // Only builds the key and touches no file; an absent target becomes "default".
    return SecretEntry { service, user, target.value_or("default") };
}

Result<std::optional<std::string>> ProfileSecretStore::get_secret(const SecretEntry& entry)
{
    KV_ASSIGN_OR_RETURN(nlohmann::json items, read_items(m_file));
    // The first matching item wins; with none the answer is an empty optional, not an error.
    for (auto const& item : items)
        if (matches(item, entry))
            return std::optional<std::string>(item["secret"].get<std::string>());
    return std::optional<std::string> {};
}

Result<void> ProfileSecretStore::set_secret(const SecretEntry& entry, const std::string& secret)
{
    KV_ASSIGN_OR_RETURN(nlohmann::json items, read_items(m_file));
    // Every item matching this entry is dropped and the new one appended at the end, so the file
    // keeps at most one matching item per entry.
    nlohmann::json kept = nlohmann::json::array();
    for (auto const& item : items)
        if (!matches(item, entry))
            kept.push_back(item);
    kept.push_back({ { "service", entry.service }, { "user", entry.user }, { "target", entry.target },
        { "secret", secret } });
    return write_file_atomically(m_file, kept.dump(), 0600);
}

} // namespace kv
