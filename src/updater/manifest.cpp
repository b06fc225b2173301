// Update manifest decoding and platform selection.
#include "updater/manifest.hpp"

#include "base/json_nesting.hpp"
#include "updater/rfc3339.hpp"
#include "url/url.hpp"

namespace kv::updater {
namespace {

using Json = nlohmann::json;

// A member that is absent or null counts as not given.
const Json* member(const Json& object, const char* name)
{
    auto it = object.find(name);
    // This lets a member written as JSON null behave as if it were missing instead of being a type
    // error.
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

Result<std::optional<std::string>> optional_string(const Json& object, const char* name)
{
    const Json* value = member(object, name);
    if (!value)
        return std::optional<std::string> {};
    // Any value that is not a string, numbers and booleans included, fails with its JSON type
    // name, for example "found number".
    if (!value->is_string())
        return fail(std::string("invalid type: `") + name + "` must be a string, found " + value->type_name());
    return std::optional<std::string>(value->get<std::string>());
}

Result<void> check_absolute_url(std::string_view field, const std::string& text)
{
    // Only whether url::Url::parse accepts the text is checked; the parsed value is discarded and
    // the original text is kept.
    auto parsed = url::Url::parse(text);
    if (!parsed)
        return fail("invalid value for `" + std::string(field) + "`: \"" + text + "\" is not an absolute URL");
    return {};
}

Result<FileEntry> decode_platform_entry(const std::string& key, const Json& entry)
{
    if (!entry.is_object())
        return fail("invalid type: the `platforms` entry \"" + key + "\" must be an object, found " + entry.type_name());
    // Both members are read before either is required, so a wrong type in either is reported ahead
    // of a missing field.
    KV_ASSIGN_OR_RETURN(auto url, optional_string(entry, "url"));
    KV_ASSIGN_OR_RETURN(auto signature, optional_string(entry, "signature"));
    if (!url)
        return fail("missing field `url` in the `platforms` entry \"" + key + "\"");
    if (!signature)
        return fail("missing field `signature` in the `platforms` entry \"" + key + "\"");
    KV_TRY(check_absolute_url("url", *url));
    return FileEntry { std::move(*url), std::move(*signature) };
}

} // namespace

Result<Manifest> decode_manifest(const Json& json)
{
    if (!json.is_object())
        return fail(std::string("invalid type: the update manifest must be a JSON object, found ") + json.type_name());
    Manifest manifest;

    // "name" is used only when "version" is absent. A "version" that is present but null still
    // wins and then fails as missing.
    const char* version_field = json.contains("version") ? "version" : "name";
    KV_ASSIGN_OR_RETURN(auto version, optional_string(json, version_field));
    if (!version)
        return fail("missing field `version`");
    KV_ASSIGN_OR_RETURN(manifest.version, parse_version_text(*version));
    // version_text is taken from the parsed SemVer's text(), not copied from the manifest string.
    manifest.version_text = manifest.version.text();

    KV_ASSIGN_OR_RETURN(manifest.notes, optional_string(json, "notes"));
    KV_ASSIGN_OR_RETURN(manifest.pub_date, optional_string(json, "pub_date"));
    if (manifest.pub_date) {
        // pub_date is only validated here; the string stays exactly as given.
        if (auto problem = rfc3339_problem(*manifest.pub_date))
            return fail("invalid value for `pub_date`: " + *problem);
    }

    // When "platforms" is present, the top-level url and signature are never read; only without it
    // are they required.
    if (const Json* platforms = member(json, "platforms")) {
        if (!platforms->is_object())
            return fail(std::string("invalid type: `platforms` must be an object, found ") + platforms->type_name());
        std::map<std::string, FileEntry> entries;
        for (auto it = platforms->begin(); it != platforms->end(); ++it) {
            // The first bad entry fails the whole manifest. JSON object keys are unique here, so
            // emplace never meets a duplicate.
            KV_ASSIGN_OR_RETURN(auto entry, decode_platform_entry(it.key(), it.value()));
            entries.emplace(it.key(), std::move(entry));
        }
        manifest.platforms = std::move(entries);
    } else {
        KV_ASSIGN_OR_RETURN(auto url, optional_string(json, "url"));
        if (!url)
            return fail("the `url` field was not set on the updater response");
        KV_ASSIGN_OR_RETURN(auto signature, optional_string(json, "signature"));
        if (!signature)
            return fail("the `signature` field was not set on the updater response");
        KV_TRY(check_absolute_url("url", *url));
        manifest.top_level = FileEntry { std::move(*url), std::move(*signature) };
    }
    // raw keeps the whole JSON, unknown members included.
    manifest.raw = json;
    return manifest;
}

Result<Manifest> parse_manifest(std::string_view body)
{
    // The manifest is kept and copied whole; a deep one would overflow the stack.
    if (json_nesting_depth(body) > max_json_nesting)
        return fail("the update manifest nests arrays or objects more than "
            + std::to_string(max_json_nesting) + " levels deep");
    Json json;
    try {
        // Json::parse throws on malformed text, and its message becomes the error.
        json = Json::parse(body);
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
    return decode_manifest(json);
}

std::vector<std::string> platform_keys(std::string_view bundle_type)
{
    // For example, "deb" gives ["linux-x86_64-deb", "linux-x86_64"], and an empty type gives only
    // "linux-x86_64".
    std::string base = "linux-x86_64";
    if (bundle_type.empty())
        return { base };
    return { base + "-" + std::string(bundle_type), base };
}

Result<FileEntry> select_update_file(const Manifest& manifest, const std::vector<std::string>& keys)
{
    // Without "platforms", the keys are not consulted at all.
    if (!manifest.platforms)
        return manifest.top_level;
    for (const auto& key : keys) {
        auto it = manifest.platforms->find(key);
        if (it != manifest.platforms->end())
            return it->second;
    }
    // Builds a quoted list for the message, for example ["a", "b"]; an empty key list gives "[]".
    std::string list = "[";
    for (size_t i = 0; i < keys.size(); ++i)
        list += (i ? ", \"" : "\"") + keys[i] + "\"";
    list += "]";
    return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

} // namespace kv::updater
