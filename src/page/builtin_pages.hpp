// The program's own pages (shell content): only the program opens them. Each
// opening gets an address of its own, "<page>?id=<token>", whose unguessable
// token names what the page shows (the address to go back to, the refused
// host), kept here in the UI process. Nothing a page puts into an address
// reaches a built-in page, and a page that does not know a token cannot
// reach one: web content cannot read the address of a built-in page, nor
// navigate to or frame the scheme at all.
#pragma once

#include "url/url.hpp"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

enum class BuiltinPageKind {
    Offline, // the portal is out of reach: goes back to the failed portal page by itself
    Untrusted, // a certificate was refused: names the host, offers no way on
    Crashed, // the page's web process kept dying: its button loads the page again
    CertificateMissing, // the site wants a client certificate the computer does not have: names the host
};

// A page to open: its kind and what it is about (the failed or crashed
// address, the host).
struct BuiltinPage {
    BuiltinPageKind kind;
    std::string subject;
    bool operator==(const BuiltinPage&) const = default;
};

// The path of each kind under the shell content host.
std::string_view builtin_page_path(BuiltinPageKind kind);

class BuiltinPages {
public:
    // The portal this run shows: the offline page names its host and goes
    // to `portal_url` when its subject is no portal page.
    BuiltinPages(std::string portal_host, std::string portal_url);

    // Any thread: a new address of `page`.
    std::string open(const BuiltinPage& page);
    // Any thread: true when `address` is a built-in page this program opened
    // (and still knows: the newest `kept_pages`).
    bool opened(const url::Url& address) const;
    // Any thread: the document at `address`, or nothing for an address that
    // names no opened page.
    std::optional<std::string> document(std::string_view address) const;
    // Any thread: the page this program opened at `address`, or nothing.
    std::optional<BuiltinPage> page_at(std::string_view address) const;
    // Where the offline and the crashed page lead back to: their subject when
    // it is a page of the portal in the window, else the portal itself.
    std::string way_back(const BuiltinPage& page) const;

    static constexpr size_t kept_pages = 32;

private:
    std::optional<BuiltinPage> find(const url::Url& address) const;
    std::string render(const BuiltinPage& page) const;

    std::string m_portal_host;
    std::string m_portal_url;
    mutable std::mutex m_mutex;
    std::deque<std::pair<std::string, BuiltinPage>> m_pages; // by token, newest last
};

// True for an address of the shell content (scheme or host).
bool is_shell_content(const url::Url& address);

} // namespace kv
