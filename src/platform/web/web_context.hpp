// The one WebKit web context: built-in content scheme, TLS trust of test
// builds, web process extension, the session's persistent store (cookies,
// storage, cache in the program's data directory), and web view creation.
#pragma once

#include "app/platform.hpp"
#include "platform/glib/gref.hpp"

#include <set>
#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

class WebContext final : public SiteData {
public:
    // `executable`: the program's own path, where its web process extension is looked up.
    WebContext(std::string portal_url, const std::string& executable);
    ~WebContext() override;
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    WebKitWebContext* get() const { return m_context; }
    // A new web view with its own content manager; floating reference.
    WebKitWebView* create_web_view(const WindowSpec& spec);
    // A view for a pop-up of `related`: same web process and session, no
    // main-frame scripts; floating reference.
    WebKitWebView* create_related_web_view(WebKitWebView* related);
    // Automation mode: views created from now on can be driven by a WebDriver session.
    void set_views_controlled_by_automation(bool controlled) { m_controlled_by_automation = controlled; }
    void clear_all(std::function<void(Result<void>)> done) override;
    // Ends the web process of every view this context made, at once.
    void end_web_processes();
    // Startup, before the first view: the host the built-in pages name.
    void set_portal_host(std::string host) { m_portal_host = std::move(host); }

private:
    void trust_extra_ca(const std::string& path);
    void keep_cookies();
    void spell_check_after_load(WebKitWebView* view);
    // Takes `content`'s reference.
    WebKitWebView* new_view(WebKitUserContentManager* content, WebKitSettings* settings, WebKitWebView* related);

    WebKitWebContext* m_context = nullptr;
    std::string m_portal_host;
    std::string m_portal_url;
    GTlsCertificate* m_extra_ca = nullptr;
    bool m_controlled_by_automation = false;
    // The views made here that are still alive.
    std::set<WebKitWebView*> m_views;
    // Spell checking waits for the first page load (spell_check_after_load).
    bool m_spell_check_started = false;
    SourceGuard m_spell_check;
    friend struct WebContextCallbacks;
};

} // namespace kv::platform
