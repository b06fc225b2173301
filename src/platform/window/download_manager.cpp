// Downloads: WebKit fetches into a temporary file in the download folder;
// only a complete file is renamed to its name, never over an existing one.
#include "platform/window/download_manager.hpp"

#include "app/log_address.hpp"
#include "downloads/file_name.hpp"
#include "downloads/place_file.hpp"
#include "platform/window/gtk_window_shell.hpp"
#include "platform/services/notifier_dbus.hpp"
#include "platform/web/web_context.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// A launch context that hands one activation token to what it starts; GIO
// asks a context for the token when it starts a handler over D-Bus.
struct KvTokenLaunchContext {
    // The parent instance comes first, so a pointer to this struct can be used as a
    // GAppLaunchContext.
    GAppLaunchContext parent;
    // This is owned here. It is set right after the object is made and freed in finalize.
    gchar* token;
};
struct KvTokenLaunchContextClass {
    GAppLaunchContextClass parent_class;
};
// This generates kv_token_launch_context_get_type and the kv_token_launch_context_parent_class
// pointer that finalize chains up to.
G_DEFINE_TYPE(KvTokenLaunchContext, kv_token_launch_context, G_TYPE_APP_LAUNCH_CONTEXT)

static char* kv_token_launch_context_get_startup_notify_id(GAppLaunchContext* context, GAppInfo*, GList*)
{
    // Each call hands back a fresh copy, because the caller owns and frees the returned string.
    return g_strdup(reinterpret_cast<KvTokenLaunchContext*>(context)->token);
}

static void kv_token_launch_context_finalize(GObject* object)
{
    g_free(reinterpret_cast<KvTokenLaunchContext*>(object)->token);
    // Chaining up lets the parent classes release their own state after the token is freed.
    G_OBJECT_CLASS(kv_token_launch_context_parent_class)->finalize(object);
}

static void kv_token_launch_context_class_init(KvTokenLaunchContextClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = kv_token_launch_context_finalize;
    G_APP_LAUNCH_CONTEXT_CLASS(klass)->get_startup_notify_id = kv_token_launch_context_get_startup_notify_id;
}

static void kv_token_launch_context_init(KvTokenLaunchContext*) { }

namespace kv::platform {
namespace {

    // Hidden while it grows; the strip shows the download meanwhile.
    std::filesystem::path temporary_path(const std::filesystem::path& directory)
    {
        // Sixteen hex digits plus the terminating null.
        char token[17];
        // Each 32-bit random value is padded to exactly eight hex digits, for example 0000002a
        // then 0000ff01.
        std::snprintf(token, sizeof token, "%08x%08x", g_random_int(), g_random_int());
        // With the example token this gives ".kvops-download-0000002a0000ff01.part". The leading
        // dot hides the file from normal folder listings.
        return directory / (std::string(".kvops-download-") + token + ".part");
    }

    // What the desktop's type database says of a file: by its name, by its
    // first bytes, and whether the two agree.
    DownloadType download_type_of(const std::filesystem::path& file)
    {
        DownloadType type;
        // When no type can be guessed, the result is an empty string. Both GLib strings are freed
        // in every case.
        auto guess = [](const char* name, const guchar* data, gsize size) {
            gchar* guessed = g_content_type_guess(name, data, size, nullptr);
            gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
            std::string text = mime ? mime : "";
            g_free(mime);
            g_free(guessed);
            return text;
        };
        // With no data, the guess rests only on the file name.
        type.by_name = guess(file.filename().c_str(), nullptr, 0);
        // The database's magic rules look at most a few kilobytes in.
        std::string head(16 * 1024, '\0');
        gsize size = 0;
        if (FILE* stream = std::fopen(file.c_str(), "rb")) {
            // size is the number of bytes actually read. It is smaller than 16 KiB for a short
            // file and 0 if the file could not be opened, and only those bytes are passed to the
            // guess.
            size = std::fread(head.data(), 1, head.size(), stream);
            std::fclose(stream);
        }
        type.by_content = guess(nullptr, reinterpret_cast<const guchar*>(head.data()), size);
        gchar* name_type = g_content_type_from_mime_type(type.by_name.c_str());
        gchar* content_type = g_content_type_from_mime_type(type.by_content.c_str());
        // The types fit when they are equal or when the name's type is a kind of the content's
        // type. If either MIME type gives no content type, they do not fit.
        type.content_fits_name = name_type && content_type
            && (g_content_type_equals(name_type, content_type) || g_content_type_is_a(name_type, content_type));
        g_free(name_type);
        g_free(content_type);
        return type;
    }

    // Hands a local file or folder to the desktop's default handler; the
    // program never runs a downloaded file itself, and offers to open only
    // documents (may_open_download). `activation_token` (from
    // a notification's click) lets the handler take the focus: handlers
    // started as programs find it in their environment, those started over
    // D-Bus (a file manager, often) in the platform data.
    void open_with_default_handler(const std::filesystem::path& path, const std::string& activation_token = {})
    {
        // A path that cannot be turned into a file URI is silently not opened.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri)
            return;
        GAppLaunchContext* context = nullptr;
        if (!activation_token.empty()) {
            // A token context is made only when there is a token. Otherwise context stays null and
            // GIO uses its default.
            auto* with_token = static_cast<KvTokenLaunchContext*>(g_object_new(kv_token_launch_context_get_type(), nullptr));
            with_token->token = g_strdup(activation_token.c_str());
            context = G_APP_LAUNCH_CONTEXT(with_token);
            // Both variables carry the same token for handlers that start as processes;
            // D-Bus-started handlers get it from get_startup_notify_id.
            g_app_launch_context_setenv(context, "XDG_ACTIVATION_TOKEN", activation_token.c_str());
            g_app_launch_context_setenv(context, "DESKTOP_STARTUP_ID", activation_token.c_str());
        }
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri, context, &error)) {
            std::fprintf(stderr, "Korvane Ops: %s could not be opened: %s\n", path.c_str(), error->message);
            g_error_free(error);
        }
        // This drops the only reference taken here; finalize then frees the token copy.
        if (context)
            g_object_unref(context);
        g_free(uri);
    }

    DownloadFailure failure_of(const GError* error)
    {
        if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
            return DownloadFailure::Cancelled;
        if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
            return std::strstr(error->message, g_strerror(ENOSPC)) ? DownloadFailure::DiskFull
                                                                   : DownloadFailure::Saving;
        // Every other error, including one that matches no WebKit download error, is reported as
        // Connection.
        return DownloadFailure::Connection;
    }

} // namespace

std::filesystem::path download_directory()
{
    // Uses the desktop's configured download folder if it is set and not empty; otherwise uses
    // ~/Downloads.
    if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); configured && *configured)
        return configured;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Holds one download's state. m_active owns it, keyed by id, and its raw pointer is the data of
// all four download signals until finish or the destructor disconnects them.
struct DownloadManager::Active {
    DownloadManager* manager = nullptr;
    uint64_t id = 0;
    GRef<WebKitDownload> download;
    std::string window_label;
    std::string name; // the safe name
    std::filesystem::path directory;
    std::filesystem::path temporary;
    std::optional<DownloadFailure> failure;
    std::string detail; // the engine's own error text, for the log
    bool refused = false; // too many already run: shown in the strip, then cancelled
};

struct DownloadCallbacks {
    // Any exception from start cancels the download, because the handler is noexcept.
    static void started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept
    {
        try {
            static_cast<DownloadManager*>(data)->start(download);
        } catch (...) {
            webkit_download_cancel(download);
        }
    }

    static gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) noexcept
    {
        auto* active = static_cast<DownloadManager::Active*>(data);
        try {
            // The safe name is worked out even for a refused download, so the strip can name it.
            active->name = safe_download_name(suggested ? suggested : "");
            // A refused download is cancelled as soon as it asks for a destination. finish later
            // reports TooMany, because failed keeps the first failure.
            if (active->refused) {
                // The strip names the file the page wanted, then says why not.
                if (DownloadStrip* strip = active->manager->strip_of(active->window_label))
                    strip->add(active->id, active->name, nullptr);
                active->failure = DownloadFailure::TooMany;
                webkit_download_cancel(download);
                return TRUE;
            }
            active->directory = download_directory();
            std::error_code error;
            std::filesystem::create_directories(active->directory, error);
            active->temporary = temporary_path(active->directory);
            gchar* uri = g_filename_to_uri(active->temporary.c_str(), nullptr, nullptr);
            // If the folder cannot be created or the path cannot become a URI, the failure is
            // Saving, the cancel leads to finish, and finish reports it.
            if (error || !uri) {
                g_free(uri);
                active->failure = DownloadFailure::Saving;
                active->detail = error ? error.message() : "no file URI";
                webkit_download_cancel(download);
                return TRUE;
            }
            // Fails instead of replacing, should the name be taken after all.
            webkit_download_set_allow_overwrite(download, FALSE);
            webkit_download_set_destination(download, uri);
            g_free(uri);
            // The cancel action holds its own GRef copy, so the download stays valid for as long
            // as the strip keeps the action.
            if (DownloadStrip* strip = active->manager->strip_of(active->window_label)) {
                strip->add(active->id, active->name,
                    [download = active->download] { webkit_download_cancel(download.get()); });
            }
        } catch (...) {
            webkit_download_cancel(download);
        }
        // TRUE on every path tells WebKit that the destination has been handled.
        return TRUE;
    }

    static void received(WebKitDownload* download, guint64, gpointer data) noexcept
    {
        auto* active = static_cast<DownloadManager::Active*>(data);
        DownloadStrip* strip = active->manager->strip_of(active->window_label);
        // Once the window is gone there is nothing to update.
        if (!strip)
            return;
        uint64_t done = webkit_download_get_received_data_length(download);
        WebKitURIResponse* response = webkit_download_get_response(download);
        // A content length of 0 is treated as an unknown size.
        guint64 total = response ? webkit_uri_response_get_content_length(response) : 0;
        try {
            std::optional<uint64_t> known = total ? std::optional<uint64_t>(total) : std::nullopt;
            std::optional<double> fraction;
            // The fraction is given only when the total is known and not exceeded. For example,
            // 512 of 2048 bytes gives 0.25, while more bytes than announced shows only the text.
            if (known && done <= total)
                fraction = static_cast<double>(done) / static_cast<double>(total);
            strip->progress(active->id, progress_text(done, known), fraction);
        } catch (...) {
        }
    }

    static void failed(WebKitDownload*, GError* error, gpointer data) noexcept
    {
        auto* active = static_cast<DownloadManager::Active*>(data);
        // The first failure wins: TooMany or Saving set in decide_destination is kept over the
        // cancellation error that WebKit then reports.
        if (!active->failure) {
            active->failure = failure_of(error);
            active->detail = error && error->message ? error->message : "";
        }
    }

    // Comes after "failed" too.
    static void finished(WebKitDownload*, gpointer data) noexcept
    {
        auto* active = static_cast<DownloadManager::Active*>(data);
        try {
            // finish erases the record that `active` points to, so nothing may use it afterwards.
            active->manager->finish(*active);
        } catch (...) {
        }
    }
};

DownloadManager::DownloadManager(WebContext& context, GtkWindowShell& shell, DbusNotifier& notifier)
    : m_shell(shell)
    , m_notifier(notifier)
    , m_started(context.get(),
          g_signal_connect(context.get(), "download-started", G_CALLBACK(DownloadCallbacks::started), this))
{
}

DownloadManager::~DownloadManager()
{
    // Cleared first, so no new download is added while the remaining ones are torn down.
    m_started.reset();
    for (auto& [id, active] : m_active) {
        // Disconnecting before the cancel keeps the cancel's failed and finished signals from
        // reaching finish, which would erase from m_active during this loop.
        g_signal_handlers_disconnect_by_data(active->download.get(), active.get());
        webkit_download_cancel(active->download.get());
        ::unlink(active->temporary.c_str());
    }
}

size_t DownloadManager::running() const
{
    // Refused downloads are in m_active but do not count as running.
    return static_cast<size_t>(
        std::count_if(m_active.begin(), m_active.end(), [](auto const& entry) { return !entry.second->refused; }));
}

DownloadStrip* DownloadManager::strip_of(const std::string& label)
{
    // Returns null when no web window has this label any more, for example after it was closed.
    WebWindow* window = m_shell.web_window(label);
    return window ? &window->download_strip() : nullptr;
}

void DownloadManager::start(WebKitDownload* download)
{
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebWindow* window = view ? m_shell.window_of(view) : nullptr;
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    WebKitURIRequest* asked = webkit_download_get_request(download);
    const char* request = webkit_uri_request_get_uri(asked);
    // The engine names the asking document (a frame's, too) in the Referer.
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(asked);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    // A download is refused unless its view belongs to a known window, the page and the request
    // both have addresses, and download_allowed accepts them.
    if (!window || !page || !request
        || !download_allowed(page, request, referrer ? referrer : "", m_shell.portal_host())) {
        std::fprintf(stderr, "Korvane Ops: download refused (%s)\n", address_for_log(request ? request : "").c_str());
        webkit_download_cancel(download);
        return;
    }
    auto active = std::make_unique<Active>();
    active->manager = this;
    // Ids only grow and are never reused, so a strip entry cannot be confused with an earlier one.
    active->id = m_next_id++;
    active->download = GRef<WebKitDownload>::retain(download);
    active->window_label = window->label();
    // With a limit of 3 and 3 running, the fourth is marked refused. It is still recorded so that
    // the strip can show it before it is cancelled.
    active->refused = running() >= max_parallel_downloads;
    Active* raw = active.get();
    // The record lives on the heap, so raw stays valid after the move into the map, until the
    // entry is erased.
    m_active[raw->id] = std::move(active);
    g_signal_connect(download, "decide-destination", G_CALLBACK(DownloadCallbacks::decide_destination), raw);
    g_signal_connect(download, "received-data", G_CALLBACK(DownloadCallbacks::received), raw);
    g_signal_connect(download, "failed", G_CALLBACK(DownloadCallbacks::failed), raw);
    g_signal_connect(download, "finished", G_CALLBACK(DownloadCallbacks::finished), raw);
}

void DownloadManager::finish(Active& active)
{
    // After this, no further signal reaches this record, which is erased before returning.
    g_signal_handlers_disconnect_by_data(active.download.get(), &active);
    DownloadStrip* strip = strip_of(active.window_label);
    std::optional<std::filesystem::path> placed;
    if (!active.failure) {
        // A failed placement turns an otherwise complete download into a Saving failure that
        // carries the placement's error text.
        auto moved = place_download(active.temporary, active.directory, active.name);
        if (moved) {
            placed = *moved;
        } else {
            active.failure = DownloadFailure::Saving;
            active.detail = moved.error().message;
        }
    }
    if (!placed) {
        // The engine removes what it wrote on a failure; a file it left anyway goes too.
        if (!active.temporary.empty())
            ::unlink(active.temporary.c_str());
        // failure is always set here: either it was set earlier, or placement failed just above.
        std::string text = failure_text(*active.failure);
        std::fprintf(stderr, "Korvane Ops: download of %s failed: %s (%s)\n", active.name.c_str(), text.c_str(),
            active.refused ? "refused" : active.detail.c_str());
        if (strip)
            strip->failed(active.id, text);
        // Erasing destroys `active`; the return keeps it from being used.
        m_active.erase(active.id);
        return;
    }
    // The name shown to the user is taken from the placed file itself.
    std::string name = placed->filename().string();
    std::filesystem::path file = *placed, folder = active.directory;
    const DownloadType type = download_type_of(file);
    const bool openable = may_open_download(type);
    std::fprintf(stderr, "Korvane Ops: download saved as %s (%s by its name, %s by its content; %s)\n", placed->c_str(),
        type.by_name.c_str(), type.by_content.c_str(), openable ? "can be opened" : "folder only");
    if (strip) {
        std::string text = size_text(webkit_download_get_received_data_length(active.download.get())) + " · fertig";
        std::function<void()> open;
        // A file that may not be opened gets an empty action, so the strip offers only its folder.
        if (openable)
            open = [file] { open_with_default_handler(file); };
        // The actions capture copies of the paths, because the record is erased before they can
        // run.
        strip->succeeded(active.id, name, text, std::move(open), [folder] { open_with_default_handler(folder); });
    }
    Window* window = m_shell.find_window(active.window_label);
    // The notification is skipped only when the window is known to be both visible and focused; an
    // unknown state counts as not in front.
    bool in_front = window && window->is_visible().value_or(false) && window->is_focused().value_or(false);
    if (!in_front) {
        // The action opens the folder and leaves the window where it is, so
        // the click's token goes to the file manager, not to the window.
        auto shown = m_notifier.notify_with_action("Download abgeschlossen", name,
            [folder](const std::string& activation_token) { open_with_default_handler(folder, activation_token); });
        // A notification that cannot be shown is only logged; the strip entry remains.
        if (!shown)
            std::fprintf(stderr, "Korvane Ops: no notification for the download: %s\n", shown.error().message.c_str());
    }
    // Erasing destroys the record. `active` dangles from here on.
    m_active.erase(active.id);
}

} // namespace kv::platform
