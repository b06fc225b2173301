// The web process side of the page bridge: gives each top-level document of
// a window's web view the call function and carries its calls to the UI
// process. Frames, pop-ups and the built-in pages get nothing. A call names the address its document was committed
// at, kept when the document got its window object: history.pushState and
// replaceState change the address a page shows, never the one it was loaded
// at, so they neither give nor take access.
#include "bridge_protocol.hpp"

#include <webkit2/webkit-web-extension.h>

#include <set>
#include <string>
#include <string_view>

namespace {

WebKitWebExtension* g_extension = nullptr;
// The pages that get the call function, as the UI process named them when
// it started this process. Any other page of the process (a pop-up, which
// shares it with its opener) gets nothing.
std::set<guint64> g_bridge_pages;

// One call waiting for its reply. Holds the promise's settle functions.
struct PendingCall {
    JSCValue* resolve = nullptr;
    JSCValue* reject = nullptr;
    ~PendingCall()
    {
        if (resolve)
            g_object_unref(resolve);
        if (reject)
            g_object_unref(reject);
    }
};

// What the call function of one main-frame document knows: its page, its
// frame and the address the document was committed at.
struct FrameBinding {
    guint64 page_id = 0;
    WebKitFrame* frame = nullptr; // own reference
    std::string committed_uri;
    ~FrameBinding()
    {
        if (frame)
            g_object_unref(frame);
    }
};

void settle(PendingCall& call, bool fulfilled, JSCValue* value)
{
    JSCValue* target = fulfilled ? call.resolve : call.reject;
    JSCValue* ignored = jsc_value_function_call(target, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (ignored)
        g_object_unref(ignored);
}

void reject_with_text(PendingCall& call, const char* text)
{
    JSCContext* context = jsc_value_get_context(call.reject);
    JSCValue* value = jsc_value_new_string(context, text);
    settle(call, false, value);
    g_object_unref(value);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    auto* call = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        reject_with_text(*call, error ? error->message : "no reply");
        if (error)
            g_error_free(error);
        delete call;
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kv::bridge_protocol::reply_parameters))) {
        reject_with_text(*call, "malformed reply");
    } else {
        gboolean fulfilled = FALSE;
        const char* payload = nullptr;
        g_variant_get(parameters, "(b&s)", &fulfilled, &payload);
        JSCContext* context = jsc_value_get_context(call->resolve);
        if (fulfilled) {
            JSCValue* value = jsc_value_new_from_json(context, payload);
            if (value && !jsc_context_get_exception(context)) {
                settle(*call, true, value);
            } else {
                jsc_context_clear_exception(context);
                reject_with_text(*call, "malformed reply");
            }
            if (value)
                g_object_unref(value);
        } else {
            reject_with_text(*call, payload);
        }
    }
    g_object_unref(reply);
    delete call;
}

void capture_settlers(JSCValue* resolve, JSCValue* reject, gpointer data) noexcept
{
    auto* call = static_cast<PendingCall*>(data);
    call->resolve = JSC_VALUE(g_object_ref(resolve));
    call->reject = JSC_VALUE(g_object_ref(reject));
}

// The JSON text of the argument object; "null" when there is none. Sets
// `error` when the value cannot be written as JSON (a cycle, a BigInt).
std::string arguments_json(JSCContext* context, JSCValue* args, std::string& error)
{
    if (!args || jsc_value_is_undefined(args) || jsc_value_is_null(args))
        return "null";
    char* json = jsc_value_to_json(args, 0);
    if (JSCException* exception = jsc_context_get_exception(context)) {
        error = jsc_exception_get_message(exception);
        jsc_context_clear_exception(context);
        g_free(json);
        return {};
    }
    std::string text = json ? json : "null"; // functions and symbols give no JSON
    g_free(json);
    return text;
}

// window.__KV_OPS_INVOKE__(command, args) -> Promise.
JSCValue* invoke(GPtrArray* arguments, gpointer data) noexcept
{
    auto* binding = static_cast<FrameBinding*>(data);
    JSCContext* context = jsc_context_get_current();
    auto* call = new PendingCall;
    JSCValue* promise = jsc_value_new_promise(context, capture_settlers, call);

    char* command_text = arguments->len > 0 ? jsc_value_to_string(JSC_VALUE(arguments->pdata[0])) : nullptr;
    std::string command = command_text ? command_text : "undefined";
    g_free(command_text);
    // A name without a text form (a Symbol) is refused like any unknown name,
    // through the promise rather than a thrown exception.
    jsc_context_clear_exception(context);
    // Arguments that cannot be written as JSON go on with their fault: the
    // access rule decides first, in the UI process.
    std::string json_error;
    std::string json = arguments_json(context, arguments->len > 1 ? JSC_VALUE(arguments->pdata[1]) : nullptr, json_error);

    // The function answers only for the document that it was given to: after
    // a navigation the frame shows another document, whose address a kept
    // reference to the old function must not borrow.
    WebKitWebPage* page = g_extension ? webkit_web_extension_get_page(g_extension, binding->page_id) : nullptr;
    JSCContext* current = webkit_frame_get_js_context_for_script_world(binding->frame, webkit_script_world_get_default());
    bool same_document = current == context;
    if (current)
        g_object_unref(current);
    if (!page || !same_document || binding->committed_uri.empty()) {
        reject_with_text(*call, kv::bridge_protocol::refused_call_text(command).c_str());
        delete call;
        return promise;
    }

    GVariant* parameters = g_variant_new(kv::bridge_protocol::invoke_parameters, command.c_str(), json.c_str(),
        binding->committed_uri.c_str(), json_error.c_str());
    WebKitUserMessage* message = webkit_user_message_new(kv::bridge_protocol::invoke_message, parameters);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
    return promise;
}

void free_binding(gpointer data) noexcept { delete static_cast<FrameBinding*>(data); }

// A pop-up's document: the description object its opener's script would
// define stays undefined, whichever of the two runs first.
void keep_description_object_undefined(WebKitScriptWorld* world, WebKitFrame* frame)
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context)
        return;
    std::string script = std::string("Object.defineProperty(window, \"") + kv::bridge_protocol::description_object
        + "\", { get: function () { return undefined; }, set: function () {}, configurable: false });";
    JSCValue* result = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    if (result)
        g_object_unref(result);
    jsc_context_clear_exception(context);
    g_object_unref(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    if (!g_bridge_pages.contains(webkit_web_page_get_id(page))) {
        keep_description_object_undefined(world, frame);
        return;
    }
    const char* uri = webkit_frame_get_uri(frame);
    if (uri && std::string_view(uri).starts_with(kv::bridge_protocol::builtin_scheme_prefix))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context)
        return;
    auto* binding = new FrameBinding;
    binding->page_id = webkit_web_page_get_id(page);
    binding->frame = WEBKIT_FRAME(g_object_ref(frame));
    // The window object is cleared for each new document once it is
    // committed, before any of its scripts run: the frame's address is the
    // document's own here, whatever the page does with its history later.
    binding->committed_uri = uri ? uri : "";
    JSCValue* function = jsc_value_new_function_variadic(context, kv::bridge_protocol::invoke_function,
        G_CALLBACK(invoke), binding, free_binding, JSC_TYPE_VALUE);
    JSCValue* window = jsc_context_get_global_object(context);
    jsc_value_object_set_property(window, kv::bridge_protocol::invoke_function, function);
    g_object_unref(window);
    g_object_unref(function);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data)
{
    g_extension = extension;
    auto* pages = const_cast<GVariant*>(user_data);
    if (pages && g_variant_is_of_type(pages, G_VARIANT_TYPE(kv::bridge_protocol::bridge_pages_type))) {
        gsize count = 0;
        const auto* ids = static_cast<const guint64*>(g_variant_get_fixed_array(pages, &count, sizeof(guint64)));
        g_bridge_pages.insert(ids, ids + count);
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
