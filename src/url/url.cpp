// Url's serializers and API getters.
#include "url/url.hpp"

namespace kv::url {

bool Url::is_special() const
{
    // These six schemes are the special ones; any other scheme gives false.
    return m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss"
        || m_scheme == "ftp" || m_scheme == "file";
}

std::optional<uint16_t> Url::default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    // "file" is special but has no default port, so it also gives nullopt.
    return std::nullopt;
}

std::string Url::href() const
{
    std::string out = m_scheme;
    out.push_back(':');
    if (m_host) {
        out += "//";
        // Credentials are written only when a host exists. An empty username with password "p"
        // gives ":p@".
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty()) {
                out.push_back(':');
                out += m_password;
            }
            out.push_back('@');
        }
        out += *m_host;
        if (m_port) {
            out.push_back(':');
            out += std::to_string(*m_port);
        }
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0].empty()) {
        // Without this, a path starting with "//" would read back as a host.
        out += "/.";
    }
    // For segments "" and "x" with no host, the result is "scheme:/.//x".
    out += pathname();
    // An empty query still gives a bare "?" here, while search() returns "" for it.
    if (m_query) {
        out.push_back('?');
        out += *m_query;
    }
    if (m_fragment) {
        out.push_back('#');
        out += *m_fragment;
    }
    return out;
}

std::string Url::origin() const
{
    // The blob path is parsed as a URL, and that URL's origin is used, through the same function.
    if (m_scheme == "blob") {
        // The origin of the URL the blob path names, for http(s) only.
        const std::optional<Url> inner = Url::parse(pathname());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss"
        || m_scheme == "ftp") {
        return m_scheme + "://" + host();
    }
    return "null";
}

std::string Url::protocol() const { return m_scheme + ":"; }

std::string Url::host() const
{
    if (!m_host) {
        return {};
    }
    if (!m_port) {
        return *m_host;
    }
    return *m_host + ":" + std::to_string(*m_port);
}

std::string Url::hostname() const { return m_host.value_or(std::string()); }

std::string Url::pathname() const
{
    if (m_opaque_path) {
        // An opaque path is stored as a single segment and returned without a leading slash.
        return m_path.empty() ? std::string() : m_path[0];
    }
    std::string out;
    for (const std::string& segment : m_path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::search() const
{
    if (!m_query || m_query->empty()) {
        return {};
    }
    return "?" + *m_query;
}

std::string Url::hash() const
{
    if (!m_fragment || m_fragment->empty()) {
        return {};
    }
    return "#" + *m_fragment;
}

Url Url::with_root_path() const
{
    Url copy = *this;
    if (!copy.m_opaque_path) {
        // Leaves one empty segment, which pathname() serializes as "/"; an opaque path is kept
        // unchanged.
        copy.m_path.assign(1, std::string());
    }
    copy.m_query.reset();
    copy.m_fragment.reset();
    return copy;
}

} // namespace kv::url
