// Manifest fetch, version rule, download and verification.
#include "updater/update_engine.hpp"

#include "updater/endpoint.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/signed_release.hpp"
#include "url/url.hpp"

namespace kv::updater {
namespace {

// Any 2xx status counts as success, including 204, which the callers treat separately.
bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// Plain http never carries updates.
Result<void> require_https(const std::string& text)
{
    // A URL that does not parse fails before the scheme is checked.
    auto parsed = url::Url::parse(text);
    if (!parsed)
        return fail("invalid URL: " + text);
    if (parsed->scheme() != "https")
        return fail("refusing a non-https URL: " + text);
    return {};
}

// "1 MiB", "2 GiB", else a count of bytes.
std::string size_text(uint64_t bytes)
{
    // mib << 10 is one GiB. 2 << 30 gives "2 GiB", 1536 MiB gives "1536 MiB", and 1000 gives "1000
    // bytes".
    constexpr uint64_t mib = uint64_t { 1 } << 20;
    if (bytes >= mib << 10 && bytes % (mib << 10) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= mib && bytes % mib == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Refuses a body larger than `limit`: at once when its announced length
// says so, else when the bytes so far and the next chunk pass it.
struct SizeCap {
    uint64_t limit;
    const char* what;

    Result<void> check_announced(const HttpResponseHead& head) const
    {
        // A missing or unparsable Content-Length passes here; the limit is then enforced only by
        // check_growth.
        auto announced = head.content_length ? parse_content_length(*head.content_length) : std::nullopt;
        if (announced && *announced > limit)
            return too_large();
        return {};
    }
    Result<void> check_growth(uint64_t so_far, size_t chunk) const
    {
        // Written without so_far + chunk so the sum cannot overflow. With a 1 MiB limit, 1 MiB -
        // 10 bytes so far and an 11-byte chunk is refused, while a 10-byte chunk is accepted.
        if (so_far > limit || chunk > limit - so_far)
            return too_large();
        return {};
    }
    tl::unexpected<Error> too_large() const { return fail(std::string(what) + " is larger than " + size_text(limit)); }
};

} // namespace

UpdateEngine::UpdateEngine(EngineSettings settings, std::shared_ptr<HttpClient> http)
    : m_settings(std::move(settings))
    , m_http(std::move(http))
{
}

// Every request carries the configured user agent and timeouts; `accept` is the expected media
// type.
HttpRequest UpdateEngine::request(const std::string& url, const char* accept, std::stop_token stop) const
{
    HttpRequest request;
    request.url = url;
    request.accept = accept;
    request.user_agent = m_settings.user_agent;
    request.connect_timeout = m_settings.connect_timeout;
    request.idle_timeout = m_settings.idle_timeout;
    request.stop = std::move(stop);
    return request;
}

Result<std::optional<UpdateDescriptor>> UpdateEngine::check(std::stop_token stop)
{
    // The checker's own settings first: a broken key or version fails every run.
    if (!m_http)
        return fail("no HTTP client is available for update checks");
    // The key is decoded only to validate it, and the result is discarded; verify decodes it
    // again.
    KV_TRY(decode_public_key(m_settings.pubkey));
    KV_ASSIGN_OR_RETURN(SemVer current, parse_version_text(m_settings.current_version));
    if (m_settings.endpoints.empty())
        return fail("no update endpoint is configured");

    const SizeCap cap { m_settings.manifest_limit, "the update manifest" };
    std::optional<std::string> remembered_error;
    std::optional<Manifest> manifest;
    for (const auto& endpoint : m_settings.endpoints) {
        // Placeholders are filled separately for each endpoint from the current version and bundle
        // type.
        std::string url = replace_placeholders(endpoint, m_settings.current_version, m_settings.bundle_type);
        if (auto https = require_https(url); !https) {
            remembered_error = https.error().message;
            continue;
        }
        std::optional<HttpResponseHead> head;
        std::string body;
        auto fetched = m_http->get(
            request(url, "application/json", stop),
            [&](const HttpResponseHead& response) -> Result<void> {
                // The head is stored before the status is judged, so the code after get can tell a
                // status failure from a transport or size failure.
                head = response;
                // Bodies of failures and of 204 are not needed.
                if (!is_success(response.status) || response.status == 204)
                    return fail("body skipped");
                // Only a successful response with a body reaches the announced-size check.
                return cap.check_announced(response);
            },
            [&](std::span<const uint8_t> chunk) -> Result<void> {
                KV_TRY(cap.check_growth(body.size(), chunk.size()));
                body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return {};
            });
        // A non-2xx endpoint is skipped without replacing remembered_error. If every endpoint
        // answers this way, the check fails with no_release_text unless an earlier error was kept.
        if (head && !is_success(head->status))
            continue; // passed over, nothing remembered
        // A 204 from any endpoint ends the check with no update, without trying the remaining
        // endpoints.
        if (head && head->status == 204)
            return std::optional<UpdateDescriptor> {};
        // Failures here include transport errors and the size cap; the last one is reported if no
        // endpoint yields a manifest.
        if (!fetched) {
            remembered_error = fetched.error().message;
            continue;
        }
        // A body that fails to parse ends the whole check with that error; later endpoints are not
        // tried.
        KV_ASSIGN_OR_RETURN(manifest, parse_manifest(body));
        break;
    }
    if (!manifest)
        return fail(remembered_error.value_or(std::string(no_release_text)));

    // An equal or older version offers nothing. Through compare, "0.1.0+1" against a running
    // "0.1.0" still counts as newer.
    if (compare(manifest->version, current) <= 0)
        return std::optional<UpdateDescriptor> {};
    KV_ASSIGN_OR_RETURN(FileEntry file, select_update_file(*manifest, platform_keys(m_settings.bundle_type)));
    UpdateDescriptor update;
    update.version = manifest->version_text;
    update.current_version = m_settings.current_version;
    update.pub_date = manifest->pub_date;
    update.notes = manifest->notes;
    update.raw_manifest = manifest->raw;
    update.download_url = file.url;
    update.signature = file.signature;
    return std::optional<UpdateDescriptor>(std::move(update));
}

Result<DownloadedFile> UpdateEngine::download(const UpdateDescriptor& update, std::stop_token stop)
{
    if (!m_http)
        return fail("no HTTP client is available for update downloads");
    KV_TRY(require_https(update.download_url));
    // Files of earlier runs of the program are of no use; this process's own
    // files are removed when they are dropped.
    std::call_once(m_stale_files_removed, [&] { remove_stale_downloads(m_settings.download_dir); });
    // A new file is made for each download in the private directory.
    KV_ASSIGN_OR_RETURN(DownloadedFile file, DownloadedFile::create(m_settings.download_dir));

    const SizeCap cap { m_settings.download_limit, "the update file" };
    // The announced length, when present, also sets the exact size the body must reach.
    std::optional<uint64_t> total;
    Result<void> fetched = m_http->get(
        request(update.download_url, "application/octet-stream", stop),
        [&](const HttpResponseHead& response) -> Result<void> {
            if (!is_success(response.status))
                return fail("Download request failed with status: " + status_text(response));
            KV_TRY(cap.check_announced(response));
            if (response.content_length)
                total = parse_content_length(*response.content_length);
            return {};
        },
        [&](std::span<const uint8_t> chunk) -> Result<void> {
            KV_TRY(cap.check_growth(file.size(), chunk.size()));
            // Refuses any byte beyond the announced length as soon as a chunk would pass it.
            if (total && file.size() + chunk.size() > *total)
                return fail("the update server sent more than the announced " + std::to_string(*total) + " bytes");
            return file.append(chunk);
        });
    KV_TRY(fetched);
    // A body shorter than announced is an error, e.g. 900 of 1000 bytes.
    if (total && file.size() != *total)
        return fail("the download ended after " + std::to_string(file.size()) + " of " + std::to_string(*total)
            + " bytes");
    // On an error return, `file` is dropped; the header states a failed download leaves no file
    // behind.
    KV_TRY(verify(update, file));
    return file;
}

Result<void> UpdateEngine::verify(const UpdateDescriptor& update, const DownloadedFile& file) const
{
    return verify(update, file.fd());
}

Result<void> UpdateEngine::verify(const UpdateDescriptor& update, int fd) const
{
    // The signature and key are decoded on each call, then the content is checked, then the signed
    // comment.
    KV_ASSIGN_OR_RETURN(MinisignSignature signature, decode_signature(update.signature));
    KV_ASSIGN_OR_RETURN(MinisignPublicKey key, decode_public_key(m_settings.pubkey));
    KV_TRY(verify_fd(key, signature, fd));
    // The comment is signed too: it must name the offered release.
    return check_signed_release(signature.trusted_comment, update.version, m_settings.bundle_type);
}

} // namespace kv::updater
