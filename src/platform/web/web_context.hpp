// The one WebKit web context: built-in content scheme, TLS trust of test
// builds, web process extension, the session's persistent store (cookies,
// storage, cache in the program's data directory), and web view creation.
#pragma once

#include "app/platform.hpp"
#include "platform/glib/gref.hpp"

#include <set>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace kv::platform {

class WebContext final : public SiteData {
public:
    // `executable`: the program's own path, where its web process extension is looked up.
    explicit WebContext(const std::string& executable);
    ~WebContext() override;
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    WebKitWebContext* get() const { return m_context; }
    // A new web view of a window, with its own content manager and the
    // bridge's call function; floating reference.
    WebKitWebView* create_web_view(const WindowSpec& spec);
    // A view for a pop-up of `related`: same web process and session, no
    // bridge; floating reference.
    WebKitWebView* create_related_web_view(WebKitWebView* related);
    // Automation mode: views created from now on can be driven by a WebDriver session.
    void set_views_controlled_by_automation(bool controlled) { m_controlled_by_automation = controlled; }
    void clear_all(std::function<void(Result<void>)> done) override;
    // Ends the web process of every view this context made, at once.
    void end_web_processes();
    // Startup, before the first view: the documents of the built-in scheme.
    void set_builtin_content(WindowShell::BuiltinContent content) { m_builtin_content = std::move(content); }

private:
    void trust_extra_ca(const std::string& path);
    void keep_cookies();
    void spell_check_after_load(WebKitWebView* view);
    // Takes `content`'s reference.
    WebKitWebView* new_view(WebKitUserContentManager* content, WebKitSettings* settings, WebKitWebView* related);

    WebKitWebContext* m_context = nullptr;
    // The pages of the windows' own views: each web process learns at its
    // start that these, and no pop-up, get the bridge's call function.
    std::vector<guint64> m_bridge_pages;
    WindowShell::BuiltinContent m_builtin_content;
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
