// The one WebKit web context: built-in content scheme, TLS trust of test
// builds, web process extension, the session's persistent store, and web
// view creation.
#include "platform/web/web_context.hpp"

#include "app/config.hpp"
#include "page/navigation_policy.hpp"
#include "platform/web/page_bridge.hpp"
#include "platform/web/spell_check.hpp"
#include "webext/bridge_protocol.hpp"
#include "window/site_data.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace kv::platform {

namespace {

// The web process's memory limit (see new_context()): a busy portal page
// keeps 50-90 MB of private memory of its own.
constexpr guint web_process_memory_limit_mb = 256;

// The bridge extension's folder: next to the executable in a build tree
// (build/webext), else where the packages install it, in the private folder
// beside bin/ (so an installation under any prefix, or inside an AppImage,
// finds it). The folder holds the extension alone: the web process loads
// every module in it, and the sandbox shows it by its real path.
std::string web_extensions_directory(const std::string& executable)
{
    if (!executable.starts_with('/'))
        return KVOPS_WEBEXT_INSTALL_DIR;
    std::string exe_dir = executable.substr(0, executable.rfind('/'));
    for (std::string dir : { exe_dir + "/webext", exe_dir + "/../" KVOPS_PRIVATE_LIB_DIR "/webext" }) {
        char* real = ::realpath(dir.c_str(), nullptr);
        if (!real)
            continue;
        std::string found = real;
        std::free(real);
        struct stat info {};
        if (::stat(found.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return found;
    }
    return KVOPS_WEBEXT_INSTALL_DIR;
}

// Web storage, cookies and the HTTP cache all in the program's data
// directory: the cache keeps response headers, Set-Cookie among them, so it
// belongs with the session and not in the shared cache directory.
//
// The web process's memory-pressure handler is a construct-only setting of
// the context. WebKit's default limit is the machine's RAM (at most 3 GB), so
// on a large machine the web process never releases what it keeps: over a
// shift of the busy operator page its resident memory grew by about 30 MB an
// hour without levelling off (`make soak`, 50 minutes). With a limit sized
// for one portal page it releases critical memory (a full collection,
// compiled code) past half of it, checked every 30 s. Non-critical memory
// (caches, freed heap) goes from a fifth of it, about 50 MB of the process's
// own memory, where the busy page sits: at a third that release never ran
// once software rendering had made the process smaller, and the page's
// memory crept up again; released, the web process stays about 10 MB lower.
WebKitWebContext* new_context()
{
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, web_process_memory_limit_mb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    WebKitWebsiteDataManager* manager = nullptr;
    if (auto directory = session_directory()) {
        std::string cache = (*directory / web_cache_directory_name).string();
        manager = webkit_website_data_manager_new(
            "base-data-directory", directory->c_str(), "base-cache-directory", cache.c_str(), nullptr);
    }
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
        "memory-pressure-settings", pressure, nullptr));
    if (manager)
        g_object_unref(manager);
    webkit_memory_pressure_settings_free(pressure);
    return context;
}

} // namespace

// The extension tells the built-in pages by their scheme.
static_assert(std::string_view(bridge_protocol::builtin_scheme_prefix).substr(0, shell_content_scheme.size())
        == shell_content_scheme
    && bridge_protocol::builtin_scheme_prefix[shell_content_scheme.size()] == ':');

struct WebContextCallbacks {
    // Every web process starts knowing which pages get the call function:
    // a process that replaces a crashed one, or one a navigation to another
    // site moves the page to, as much as the first.
    static void initialize_extensions(WebKitWebContext* context, gpointer data) noexcept
    {
        auto* self = static_cast<WebContext*>(data);
        GVariant* pages = g_variant_new_fixed_array(
            G_VARIANT_TYPE_UINT64, self->m_bridge_pages.data(), self->m_bridge_pages.size(), sizeof(guint64));
        webkit_web_context_set_web_extensions_initialization_user_data(context, pages);
    }

    // The first load of a view (loaded or failed) that ends enables spell
    // checking, from the main loop's idle time: its dictionaries (a tenth of
    // a second to read) stay off the way to the first page.
    static void first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept
    {
        auto* self = static_cast<WebContext*>(data);
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(first_load_changed), data);
        if (self->m_spell_check_started)
            return;
        self->m_spell_check_started = true;
        self->m_spell_check = SourceGuard(g_idle_add(enable_spell_checking_now, self));
    }

    static gboolean enable_spell_checking_now(gpointer data) noexcept
    {
        auto* self = static_cast<WebContext*>(data);
        self->m_spell_check.release();
        enable_spell_checking(self->m_context);
        return G_SOURCE_REMOVE;
    }

    static void view_gone(gpointer data, GObject* view) noexcept
    {
        static_cast<WebContext*>(data)->m_views.erase(reinterpret_cast<WebKitWebView*>(view));
    }

    static void serve_builtin(WebKitURISchemeRequest* request, gpointer data) noexcept
    {
        auto* self = static_cast<WebContext*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::optional<std::string> found;
        try {
            if (uri && self->m_builtin_content)
                found = self->m_builtin_content(uri);
        } catch (...) {
            found.reset();
        }
        if (!found) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        std::string const& page = *found;
        GBytes* bytes = g_bytes_new(page.data(), page.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html; charset=utf-8");
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Test builds: a certificate that chains to the extra CA is allowed for
    // its host, and the load is tried again.
    static gboolean tls_error(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate,
        GTlsCertificateFlags, gpointer data) noexcept
    {
        auto* self = static_cast<WebContext*>(data);
        if (!self->m_extra_ca || !certificate)
            return FALSE;
        GTlsCertificateFlags verdict = g_tls_certificate_verify(certificate, nullptr, self->m_extra_ca);
        if (verdict != 0)
            return FALSE;
        GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
        if (!uri)
            return FALSE;
        webkit_web_context_allow_tls_certificate_for_host(self->m_context, certificate, g_uri_get_host(uri));
        g_uri_unref(uri);
        webkit_web_view_load_uri(view, failing_uri);
        return TRUE;
    }
};

WebContext::WebContext(const std::string& executable)
{
    m_context = new_context();
    keep_cookies();
    // Portal pages run in WebKit's sandbox (bubblewrap), in every build and
    // mode: the web process gets a mount namespace of its own without the
    // user's files (the session's cookie store among them) and reaches the
    // session bus only through a filtering proxy. Of ours it sees the bridge
    // extension alone, read-only. Both only before the first web process.
    webkit_web_context_set_sandbox_enabled(m_context, TRUE);
    const std::string extensions = web_extensions_directory(executable);
    webkit_web_context_set_web_extensions_directory(m_context, extensions.c_str());
    if (struct stat info {}; ::stat(extensions.c_str(), &info) == 0)
        webkit_web_context_add_path_to_sandbox(m_context, extensions.c_str(), TRUE);
    g_signal_connect(
        m_context, "initialize-web-extensions", G_CALLBACK(WebContextCallbacks::initialize_extensions), this);
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    const std::string scheme(shell_content_scheme);
    webkit_web_context_register_uri_scheme(
        m_context, scheme.c_str(), WebContextCallbacks::serve_builtin, this, nullptr);
    // Web content can neither load, frame nor navigate to the built-in pages
    // (local, display-isolated: only the scheme's own pages and the program
    // reach them); secure, so that the offline page may check the portal.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Page notification permission requests are always refused.
    webkit_web_context_initialize_notification_permissions(m_context, nullptr, nullptr);
    // Spell checking comes after the first page load (spell_check_after_load).

    auto const& config = builtin_config();
    if (config.test_build && config.extra_ca_file)
        trust_extra_ca(*config.extra_ca_file);
}

WebContext::~WebContext()
{
    for (WebKitWebView* view : m_views)
        g_object_weak_unref(G_OBJECT(view), WebContextCallbacks::view_gone, this);
    if (m_extra_ca)
        g_object_unref(m_extra_ca);
    if (m_context)
        g_object_unref(m_context);
}

// The sign-in survives a restart: persistent cookies go to an SQLite file
// only this user can read; session cookies stay in memory and end with the
// program. Third-party cookies are refused.
void WebContext::keep_cookies()
{
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(m_context);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
    auto file = prepare_cookie_file();
    if (!file) {
        g_printerr("Korvane Ops: cookies are kept for this run only: %s\n", file.error().message.c_str());
        return;
    }
    webkit_cookie_manager_set_persistent_storage(cookies, file->c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

void WebContext::clear_all(std::function<void(Result<void>)> done)
{
    auto* heap = new std::function<void(Result<void>)>(std::move(done));
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(m_context), WEBKIT_WEBSITE_DATA_ALL,
        0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<std::function<void(Result<void>)>> callback(
                static_cast<std::function<void(Result<void>)>*>(data));
            GError* error = nullptr;
            Result<void> outcome;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
                outcome = fail(error ? error->message : "the site data could not be removed");
                g_clear_error(&error);
            }
            try {
                (*callback)(std::move(outcome));
            } catch (...) {
                // Nothing may cross into GLib.
            }
        },
        heap);
}

void WebContext::end_web_processes()
{
    // Views of one process share it; ending it again is harmless. A copy:
    // ending a process may let a view go.
    for (WebKitWebView* view : std::set(m_views))
        webkit_web_view_terminate_web_process(view);
}

void WebContext::trust_extra_ca(const std::string& path)
{
    GError* error = nullptr;
    m_extra_ca = g_tls_certificate_new_from_file(path.c_str(), &error);
    if (!m_extra_ca) {
        g_printerr("Korvane Ops: extra CA %s not loaded: %s\n", path.c_str(), error->message);
        g_error_free(error);
        return;
    }
    // A self-signed test certificate is its own CA: allow it for the
    // loopback names up front so that frames and subresources load too.
    // 127.0.0.2 stands in for another site (a sign-in host) in tests.
    for (const char* host : { "127.0.0.1", "127.0.0.2", "localhost", "::1" })
        webkit_web_context_allow_tls_certificate_for_host(m_context, m_extra_ca, host);
}

WebKitWebView* WebContext::create_web_view(const WindowSpec& spec)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::vector<const char*> excluded;
    for (auto const& pattern : spec.main_frame_scripts_excluded)
        excluded.push_back(pattern.c_str());
    excluded.push_back(nullptr);
    for (auto const& script : spec.main_frame_scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, excluded.size() > 1 ? excluded.data() : nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, builtin_config().developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (spec.software_rendering)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebView* view = new_view(content, settings, nullptr);
    g_object_unref(settings);
    m_bridge_pages.push_back(webkit_web_view_get_page_id(view));
    spell_check_after_load(view);
    return view;
}

void WebContext::spell_check_after_load(WebKitWebView* view)
{
    if (!m_spell_check_started)
        g_signal_connect(view, "load-changed", G_CALLBACK(WebContextCallbacks::first_load_changed), this);
}

WebKitWebView* WebContext::create_related_web_view(WebKitWebView* related)
{
    // A content manager of its own. The engine still runs the opener's
    // main-frame scripts in a related page; the bridge extension keeps the
    // description object undefined there.
    return new_view(webkit_user_content_manager_new(), webkit_web_view_get_settings(related), related);
}

WebKitWebView* WebContext::new_view(
    WebKitUserContentManager* content, WebKitSettings* settings, WebKitWebView* related)
{
    // The page's own notifications are replaced in every frame: desktop
    // notifications come only through the bridge.
    WebKitUserScript* notification_script = webkit_user_script_new(page_notification_script().c_str(),
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, notification_script);
    webkit_user_script_unref(notification_script);

    // A related view shares the opener's web process and session (cookies,
    // window.opener); its context comes from the related view.
    auto* view = related
        ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
              content, "settings", settings, "is-controlled-by-automation", m_controlled_by_automation ? TRUE : FALSE,
              nullptr))
        : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
              content, "settings", settings, "is-controlled-by-automation", m_controlled_by_automation ? TRUE : FALSE,
              nullptr));
    g_object_unref(content);
    m_views.insert(view);
    g_object_weak_ref(G_OBJECT(view), WebContextCallbacks::view_gone, this);
    if (m_extra_ca)
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(WebContextCallbacks::tls_error), this);
    return view;
}

} // namespace kv::platform
