// libsoup 3 behind the updater's HttpClient. Each request runs on the calling
// worker thread with a session and a main context of its own, so nothing is
// shared with the GTK main loop; time-outs are timer sources on that context
// that cancel the exchange.
#include "platform/services/http_soup.hpp"

#include <atomic>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {
namespace {

// Whole seconds are shown in seconds, anything else in milliseconds: 30000 ms gives "30 s", 1500
// ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// The state of one request, touched only on the requesting thread except for
// the cancellable, which a stop request may cancel from anywhere.
struct Exchange {
    // The request's own main context; the timer and both async callbacks are dispatched only when
    // wait() iterates it.
    GMainContext* context = nullptr;
    GCancellable* cancellable = nullptr;
    GSource* timer = nullptr;
    std::string timer_text;
    std::optional<std::string> abort_reason; // why the exchange was cancelled
    std::chrono::milliseconds idle_timeout {};
    // Set by the async callbacks; wait() loops on it and clears it again, so each step waits for
    // exactly one callback.
    bool done = false;
    GInputStream* stream = nullptr;
    GBytes* bytes = nullptr;
    GError* error = nullptr;

    // Releases what an early return left behind, such as a chunk that was read but not yet handed
    // on, or the library's error.
    ~Exchange()
    {
        disarm();
        g_clear_object(&stream);
        if (bytes)
            g_bytes_unref(bytes);
        g_clear_error(&error);
    }

    void disarm()
    {
        if (timer) {
            // Destroying detaches the source from the context so its callback can no longer fire;
            // the unref drops the reference that g_timeout_source_new returned.
            g_source_destroy(timer);
            g_source_unref(timer);
            timer = nullptr;
        }
    }

    // (Re)starts the timer; when it fires, the exchange ends with `text`.
    void arm(std::chrono::milliseconds after, std::string text)
    {
        disarm();
        timer_text = std::move(text);
        timer = g_timeout_source_new(static_cast<guint>(after.count()));
        g_source_set_callback(
            timer,
            [](gpointer data) noexcept -> gboolean {
                auto* self = static_cast<Exchange*>(data);
                // The first reason wins, so a stop or a refused redirect that came first is not
                // overwritten by the time-out text.
                if (!self->abort_reason)
                    self->abort_reason = self->timer_text;
                g_cancellable_cancel(self->cancellable);
                // One shot: the source removes itself, and the cancelled read or send then ends
                // with an error that completes wait().
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer, context);
    }

    // Restarted before every read, so the limit applies to each silence, not to the whole
    // download.
    void arm_idle() { arm(idle_timeout, "the update server sent no data for " + duration_text(idle_timeout)); }

    void abort(std::string reason)
    {
        if (!abort_reason)
            abort_reason = std::move(reason);
        g_cancellable_cancel(cancellable);
    }

    void wait()
    {
        // Blocks this thread by dispatching only the request's context. A cancellation still ends
        // with the callback, so the loop does not hang once the exchange is cancelled.
        while (!done)
            g_main_context_iteration(context, TRUE);
        done = false;
    }

    // The text for a failed step: the reason we cancelled, else the library's.
    std::string failure_text(const char* fallback) const
    {
        if (abort_reason)
            return *abort_reason;
        if (error && error->message)
            return error->message;
        return fallback;
    }
};

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) noexcept
{
    // Connected, TLS included: from now on only silence counts.
    if (event == G_SOCKET_CLIENT_COMPLETE)
        static_cast<Exchange*>(data)->arm_idle();
}

void on_restarted(SoupMessage* message, gpointer data) noexcept
{
    GUri* uri = soup_message_get_uri(message);
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    if (!scheme || g_ascii_strcasecmp(scheme, "https") != 0)
        static_cast<Exchange*>(data)->abort("refusing a redirect to a non-https URL");
}

// A proxy that asks for credentials gets the stored ones, once: when it
// refuses them the request fails with its 407 rather than asking again.
gboolean on_authenticate(SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer data) noexcept
{
    const auto& options = *static_cast<const SoupHttpOptions*>(data);
    if (!soup_auth_is_for_proxy(auth) || retrying || !options.proxy_credentials)
        return FALSE;
    // The proxy's "host:port".
    const char* authority = soup_auth_get_authority(auth);
    std::string_view text = authority ? authority : "";
    // The last colon splits host and port, so an IPv6 authority "[::1]:3128" gives "[::1]", which
    // is unbracketed to "::1", and port 3128.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return FALSE;
    std::string host(text.substr(0, colon));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    guint64 port = 0;
    // Ports outside 1 to 65535, or non-numeric ones, leave the 407 unanswered.
    if (!g_ascii_string_to_unsigned(std::string(text.substr(colon + 1)).c_str(), 10, 1, 65535, &port, nullptr))
        return FALSE;
    std::optional<ProxyCredentials> credentials;
    // An exception must not cross into libsoup's C callback; it is treated as having no
    // credentials.
    try {
        credentials = options.proxy_credentials(host, static_cast<uint16_t>(port));
    } catch (...) {
        credentials.reset();
    }
    if (!credentials)
        return FALSE;
    soup_auth_authenticate(auth, credentials->user.c_str(), credentials->password.c_str());
    // TRUE tells libsoup the authentication is handled with the credentials just given.
    return TRUE;
}

// The resolver of a session under the administrators' proxy: none for a
// direct connection, a fixed one for "manual". (A session's own default is
// the desktop's, GIO's.)
GProxyResolver* policy_resolver(const ProxyPolicy& proxy)
{
    // Both Direct and System give null. The session installs this resolver only outside System
    // mode, so for Direct the null resolver is what gets installed.
    if (proxy.mode != ProxyPolicy::Mode::Manual)
        return nullptr;
    std::vector<const char*> ignore;
    for (const std::string& host : proxy.ignore_hosts)
        ignore.push_back(host.c_str());
    // GLib string arrays are null-terminated.
    ignore.push_back(nullptr);
    return g_simple_proxy_resolver_new(proxy.url.c_str(), const_cast<char**>(ignore.data()));
}

class SoupHttpClient final : public updater::HttpClient {
public:
    explicit SoupHttpClient(const SoupHttpOptions& options)
        : m_options(options)
    {
        if (m_options.proxy)
            m_resolver = policy_resolver(*m_options.proxy);
        // A CA file that cannot be loaded does not throw; its text is kept and returned by every
        // get().
        if (!options.extra_ca_file)
            return;
        GError* error = nullptr;
        m_database = g_tls_file_database_new(options.extra_ca_file->c_str(), &error);
        if (!m_database) {
            m_setup_error = std::string("cannot load the CA file ") + *options.extra_ca_file + ": "
                + (error ? error->message : "unknown error");
            g_clear_error(&error);
        }
    }
    ~SoupHttpClient() override
    {
        g_clear_object(&m_database);
        g_clear_object(&m_resolver);
    }

    Result<void> get(const updater::HttpRequest& request,
        const std::function<Result<void>(const updater::HttpResponseHead&)>& on_head,
        const std::function<Result<void>(std::span<const uint8_t>)>& on_chunk) override
    {
        if (m_setup_error)
            return fail(*m_setup_error);
        GMainContext* context = g_main_context_new();
        // Pushed as thread default so libsoup's async work and callbacks run on this context
        // rather than on the GTK main loop. It is popped before it is released.
        g_main_context_push_thread_default(context);
        auto result = exchange(context, request, on_head, on_chunk);
        // Let the session's own sources finish before the context goes.
        while (g_main_context_iteration(context, FALSE)) { }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return result;
    }

private:
    Result<void> exchange(GMainContext* context, const updater::HttpRequest& request,
        const std::function<Result<void>(const updater::HttpResponseHead&)>& on_head,
        const std::function<Result<void>(std::span<const uint8_t>)>& on_chunk)
    {
        GUri* uri = g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
        if (!uri)
            return fail("invalid URL: " + request.url);
        // The message is created only for https, and the parsed URI is released either way before
        // the scheme is checked.
        bool https = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
        SoupMessage* message = https ? soup_message_new_from_uri(SOUP_METHOD_GET, uri) : nullptr;
        g_uri_unref(uri);
        if (!https)
            return fail("refusing a non-https URL: " + request.url);

        SoupSession* session = soup_session_new();
        // The body must arrive as the server stored it (Content-Length, signature).
        soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
        soup_session_set_user_agent(session, request.user_agent.c_str());
        if (m_database)
            soup_session_set_tls_database(session, m_database);
        // In System mode the session keeps its own default resolver, the desktop's.
        if (m_options.proxy && m_options.proxy->mode != ProxyPolicy::Mode::System)
            soup_session_set_proxy_resolver(session, m_resolver);
        soup_message_headers_replace(soup_message_get_request_headers(message), "Accept", request.accept.c_str());

        // Lives on this stack frame; the signal handlers receive its address, so they are
        // disconnected below before it goes out of scope.
        Exchange exchange;
        exchange.context = context;
        exchange.cancellable = g_cancellable_new();
        exchange.idle_timeout = request.idle_timeout;
        g_signal_connect(message, "network-event", G_CALLBACK(on_network_event), &exchange);
        g_signal_connect(message, "restarted", G_CALLBACK(on_restarted), &exchange);
        // The handler reads m_options, which outlives the message.
        g_signal_connect(message, "authenticate", G_CALLBACK(on_authenticate), &m_options);

        auto result = run(exchange, session, message, request, on_head, on_chunk);

        g_signal_handlers_disconnect_by_data(message, &exchange);
        g_signal_handlers_disconnect_by_data(message, &m_options);
        // Closes the body on every outcome, also when a callback or time-out ended the reading
        // early.
        if (exchange.stream)
            g_input_stream_close(exchange.stream, nullptr, nullptr);
        g_clear_object(&exchange.stream);
        exchange.disarm();
        g_object_unref(message);
        g_object_unref(session);
        // Released only after the message and session, which were handed this cancellable for
        // their operations.
        g_object_unref(exchange.cancellable);
        return result;
    }

    static Result<void> run(Exchange& exchange, SoupSession* session, SoupMessage* message,
        const updater::HttpRequest& request,
        const std::function<Result<void>(const updater::HttpResponseHead&)>& on_head,
        const std::function<Result<void>(std::span<const uint8_t>)>& on_chunk)
    {
        // While this object lives, a stop request from any thread cancels the exchange; it is
        // unregistered on return, before the exchange goes.
        std::stop_callback on_stop(request.stop, [&] { exchange.abort("the update check was stopped"); });
        // A stop that came before registration is caught here, before any timer or request is
        // started.
        if (request.stop.stop_requested())
            return fail("the update check was stopped");

        // This timer covers name lookup, TCP and TLS until the network event swaps it for the idle
        // timer.
        exchange.arm(request.connect_timeout,
            "connecting to the update server timed out after " + duration_text(request.connect_timeout));
        soup_session_send_async(
            session, message, G_PRIORITY_DEFAULT, exchange.cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
                auto* self = static_cast<Exchange*>(data);
                self->stream = soup_session_send_finish(SOUP_SESSION(source), result, &self->error);
                self->done = true;
            },
            &exchange);
        exchange.wait();
        // A null stream means the send failed or was cancelled; failure_text prefers our own
        // reason over the library's.
        if (!exchange.stream)
            return fail(exchange.failure_text("the request failed"));

        updater::HttpResponseHead head;
        head.status = soup_message_get_status(message);
        if (const char* reason = soup_message_get_reason_phrase(message))
            head.reason = reason;
        if (const char* length
            = soup_message_headers_get_one(soup_message_get_response_headers(message), "Content-Length"))
            head.content_length = length;
        // An error from on_head is returned as is, and no body is read.
        KV_TRY(on_head(head));

        while (true) {
            exchange.arm_idle();
            // At most 256 KiB per read; a read may return less.
            g_input_stream_read_bytes_async(
                exchange.stream, 256 * 1024, G_PRIORITY_DEFAULT, exchange.cancellable,
                [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
                    auto* self = static_cast<Exchange*>(data);
                    self->bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &self->error);
                    self->done = true;
                },
                &exchange);
            exchange.wait();
            if (!exchange.bytes)
                return fail(exchange.failure_text("reading the answer failed"));
            // Ownership is taken here, so the destructor does not unref the chunk a second time.
            GBytes* bytes = std::exchange(exchange.bytes, nullptr);
            gsize size = 0;
            auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
            // An empty chunk marks the end of the body and is not passed to on_chunk; an error
            // from on_chunk ends the download.
            Result<void> taken = size ? on_chunk({ data, size }) : Result<void> {};
            g_bytes_unref(bytes);
            if (!taken)
                return taken;
            // End of stream: the whole body was delivered.
            if (size == 0)
                return {};
        }
    }

    // A copy of the caller's options; the authenticate handler points at it.
    SoupHttpOptions m_options; // read only after construction
    GTlsDatabase* m_database = nullptr;
    GProxyResolver* m_resolver = nullptr; // null: direct, unless the mode is "system"
    std::optional<std::string> m_setup_error;
};

} // namespace

std::shared_ptr<updater::HttpClient> make_soup_http_client(const SoupHttpOptions& options)
{
    // Each call builds a separate client, with its own CA database and resolver.
    return std::make_shared<SoupHttpClient>(options);
}

} // namespace kv::platform
