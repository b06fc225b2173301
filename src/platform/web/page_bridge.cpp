// The UI process side of the page bridge. The web process extension gives the
// call function to top-level documents only and names the address the calling
// document was committed at; the call carries that address and the one the
// web view last committed, so neither history.replaceState nor a navigation
// that has started but not committed moves the core's decision.
#include "platform/web/page_bridge.hpp"

#include "app/start_context.hpp"
#include "bridge/access_rule.hpp"
#include "webext/bridge_protocol.hpp"

namespace kv::platform {

namespace {

// Carries one settled call from whatever thread settled it to the main loop. It holds its own
// reference on the message, and send_reply releases that reference and deletes the Reply.
struct Reply {
    WebKitUserMessage* message; // own reference
    bool fulfilled;
    std::string payload;
};

// Runs on the default main context and only once, because it returns G_SOURCE_REMOVE. It wraps the
// outcome as (fulfilled, payload) in bridge_protocol::reply_parameters and answers the page's
// message with it. After that it drops the reference and the Reply it was handed.
gboolean send_reply(gpointer data) noexcept
{
    auto* reply = static_cast<Reply*>(data);
    GVariant* parameters = g_variant_new(bridge_protocol::reply_parameters, reply->fulfilled, reply->payload.c_str());
    webkit_user_message_send_reply(
        reply->message, webkit_user_message_new(bridge_protocol::reply_message, parameters));
    g_object_unref(reply->message);
    delete reply;
    return G_SOURCE_REMOVE;
}

// Settles a page call; from any thread, the reply itself goes out on the
// main-loop thread.
Responder responder_for(WebKitUserMessage* message)
{
    // The shared_ptr holds this reference for as long as any copy of the Responder lives, so the
    // message stays valid whichever thread drops the last copy.
    g_object_ref(message);
    auto owner = std::shared_ptr<WebKitUserMessage>(message, [](WebKitUserMessage* m) { g_object_unref(m); });
    // A success is sent as compact JSON, with invalid UTF-8 replaced instead of throwing. A
    // failure is sent as the error text unchanged.
    return Responder([owner](bool ok, const nlohmann::ordered_json& value, const std::string& error) {
        std::string payload;
        if (ok)
            payload = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        else
            payload = error;
        // This is a second reference, apart from the one `owner` holds. send_reply drops it, so
        // the reply can still go out after every Responder copy is gone.
        auto* reply = new Reply { WEBKIT_USER_MESSAGE(g_object_ref(owner.get())), ok, std::move(payload) };
        g_main_context_invoke(nullptr, send_reply, reply);
    });
}

} // namespace

// This is a friend of PageBridge so that the static signal handlers can reach m_receiver.
struct PageBridgeCallbacks {
    // There is one per attached view, shared by both of that view's handlers. It is deleted by
    // free_attachment when the user-message-received connection goes away.
    struct Attachment {
        PageBridge* bridge;
        std::string label;
        // This is empty until the first commit, and empty when the view reports no address.
        std::string committed_uri; // of the view's current document
    };

    // Only WEBKIT_LOAD_COMMITTED updates the address. A load that has started or been redirected
    // leaves it unchanged.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept
    {
        if (event != WEBKIT_LOAD_COMMITTED)
            return;
        const char* uri = webkit_web_view_get_uri(view);
        static_cast<Attachment*>(data)->committed_uri = uri ? uri : "";
    }

    // Messages with other names return FALSE, so other handlers may take them. From the responder
    // on, every path returns TRUE and settles the call.
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept
    {
        auto* attachment = static_cast<Attachment*>(data);
        const char* name = webkit_user_message_get_name(message);
        if (!name || std::string_view(name) != bridge_protocol::invoke_message)
            return FALSE;
        // The responder is made before the parameters are checked, so even a malformed call gets
        // an answer.
        Responder responder = responder_for(message);
        GVariant* parameters = webkit_user_message_get_parameters(message);
        // The type is checked before g_variant_get. Otherwise the "(&s&s&s&s)" format below would
        // be applied to a value of a different shape.
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge_protocol::invoke_parameters))) {
            responder.reject("malformed call");
            return TRUE;
        }
        const char* command = nullptr;
        const char* args_json = nullptr;
        const char* document_uri = nullptr;
        const char* args_fault = nullptr;
        // The four borrowed strings are the command, the arguments as JSON, the address the
        // calling document was committed at, and an argument fault. They point into `parameters`,
        // which the message owns.
        g_variant_get(parameters, "(&s&s&s&s)", &command, &args_json, &document_uri, &args_fault);
        try {
            auto& receiver = attachment->bridge->m_receiver;
            // Until set_receiver has run, every call is refused with the same text the access rule
            // gives a refused command.
            if (!receiver) {
                responder.reject(bridge_protocol::refused_call_text(command));
                return TRUE;
            }
            // The call gets both addresses: the one the view last committed and the one the
            // calling document names.
            PageCall call { attachment->label, attachment->committed_uri, document_uri, command, args_json, args_fault };
            receiver(call, responder);
        } catch (const std::exception& error) {
            responder.reject(error.what());
        } catch (...) {
            responder.reject("internal error");
        }
        return TRUE;
    }

    // This is the destroy notify of the user-message-received connection.
    static void free_attachment(gpointer data, GClosure*) noexcept { delete static_cast<Attachment*>(data); }
};

void PageBridge::attach(WebKitWebView* view, const std::string& label)
{
    // The bridge is stored by raw pointer, so it must outlive the view's signal connections.
    auto* attachment = new PageBridgeCallbacks::Attachment { this, label, {} };
    g_signal_connect(view, "load-changed", G_CALLBACK(PageBridgeCallbacks::on_load_changed), attachment);
    g_signal_connect_data(view, "user-message-received", G_CALLBACK(PageBridgeCallbacks::on_user_message),
        attachment, PageBridgeCallbacks::free_attachment, GConnectFlags(0));
}

// The refusal text is quoted into the script, so requestPermission rejects with exactly the
// message a refused bridge call carries. The interface is put on window as a writable,
// configurable, non-enumerable property.
std::string page_notification_script()
{
    // A plain function standing in for the interface, so that feature tests
    // still find it and constructing one does not throw.
    return "(function () {\n"
           "  var refusal = "
        + js_quote(bridge_protocol::refused_call_text(access::notification_permission_command))
        + ";\n"
          "  function Notification(title, options) {\n"
          "    if (!(this instanceof Notification)) throw new TypeError(\"Illegal constructor\");\n"
          "    options = options || {};\n"
          "    this.title = String(title);\n"
          "    this.body = options.body === undefined ? \"\" : String(options.body);\n"
          "    this.tag = options.tag === undefined ? \"\" : String(options.tag);\n"
          "    this.data = options.data === undefined ? null : options.data;\n"
          "    this.onclick = this.onshow = this.onerror = this.onclose = null;\n"
          "  }\n"
          "  Notification.prototype.close = function () {};\n"
          "  Notification.prototype.addEventListener = function () {};\n"
          "  Notification.prototype.removeEventListener = function () {};\n"
          "  Notification.prototype.dispatchEvent = function () { return true; };\n"
          "  Object.defineProperty(Notification, \"permission\", { get: function () { return \"default\"; },"
          " enumerable: true, configurable: true });\n"
          "  Notification.requestPermission = function () { return Promise.reject(refusal); };\n"
          "  Object.defineProperty(window, \"Notification\", { value: Notification, writable: true,"
          " configurable: true, enumerable: false });\n"
          "})();";
}

} // namespace kv::platform
