// The proxy sign-in: stored credentials, the dialog, keeping what worked.
// Everything here runs on the main thread.
#include "platform/dialogs/proxy_sign_in.hpp"

#include "platform/glib/gref.hpp"
#include "platform/services/proxy_credentials_libsecret.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::platform {
namespace {

using ProxyKey = std::pair<std::string, uint16_t>;

// What this run knows of one proxy.
struct ProxyState {
    // Given to the proxy last; the store's, or typed in.
    std::optional<ProxyCredentials> in_use;
    // The credentials the store holds as far as this run knows; what the
    // proxy accepts is stored only when it differs.
    std::optional<ProxyCredentials> stored;
    // The store is asked at most once per proxy per run, even when it holds nothing.
    bool looked_up = false;
    // The dialog while it is open; requests of the same proxy wait for it.
    GtkWidget* dialog = nullptr;
    // Valid only while the dialog is open; on_response reads both and then resets them.
    GtkEntry* user_entry = nullptr;
    GtkEntry* password_entry = nullptr;
    // Every request that came while the dialog was open; all get the same answer.
    std::vector<GRef<WebKitAuthenticationRequest>> waiting;
};

// std::map keeps references to its values stable, so a ProxyState& held across callbacks stays
// valid as other proxies are added.
std::map<ProxyKey, ProxyState>& proxies()
{
    static std::map<ProxyKey, ProxyState> states;
    return states;
}

// False when a holds nothing, so the first accepted credentials are always written.
bool same(const std::optional<ProxyCredentials>& a, const ProxyCredentials& b)
{
    return a && a->user == b.user && a->password == b.password;
}

// The proxy accepted the credentials: kept for the next start.
void on_authenticated(WebKitAuthenticationRequest* request, WebKitCredential* credential, gpointer) noexcept
{
    const char* host = webkit_authentication_request_get_host(request);
    const char* user = credential ? webkit_credential_get_username(credential) : nullptr;
    const char* password = credential ? webkit_credential_get_password(credential) : nullptr;
    if (!host || !user || !password)
        return;
    // The port is narrowed to 16 bits to match ProxyKey.
    ProxyKey key { host, static_cast<uint16_t>(webkit_authentication_request_get_port(request)) };
    ProxyState& state = proxies()[key];
    ProxyCredentials accepted { user, password };
    // Accepted credentials equal to the stored ones are not written again.
    if (same(state.stored, accepted))
        return;
    // On failure stored stays as it was, so the next accepted answer tries to store again.
    if (auto stored = store_proxy_credentials(key.first, key.second, accepted); !stored) {
        g_printerr("Korvane Ops: proxy sign-in for %s:%u not kept: %s\n", key.first.c_str(), key.second,
            stored.error().message.c_str());
        return;
    }
    state.stored = std::move(accepted);
}

void answer(WebKitAuthenticationRequest* request, const ProxyCredentials& credentials)
{
    // Connected on each answer; the handler runs only when the proxy accepts, so refused
    // credentials are never stored.
    g_signal_connect(request, "authenticated", G_CALLBACK(on_authenticated), nullptr);
    // For this run only: WebKit keeps nothing of its own, the secret store
    // item is ours.
    WebKitCredential* credential = webkit_credential_new(
        credentials.user.c_str(), credentials.password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
}

struct DialogContext {
    ProxyKey key;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) noexcept
{
    // Owns the context from ask until this response and frees it on return.
    std::unique_ptr<DialogContext> context(static_cast<DialogContext*>(data));
    ProxyState& state = proxies()[context->key];
    std::optional<ProxyCredentials> typed;
    if (response == GTK_RESPONSE_OK)
        typed = ProxyCredentials { gtk_entry_get_text(state.user_entry), gtk_entry_get_text(state.password_entry) };
    // Moved out before answering; clear puts the moved-from vector in a known empty state.
    std::vector<GRef<WebKitAuthenticationRequest>> waiting = std::move(state.waiting);
    state.waiting.clear();
    state.dialog = nullptr;
    state.user_entry = nullptr;
    state.password_entry = nullptr;
    // Destroyed with the state already reset, so nothing refers to the dialog while the answers go
    // out.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Cancel keeps the old in_use; typed credentials serve later requests even before the proxy
    // accepts them.
    if (typed)
        state.in_use = typed;
    // Cancel, Escape or closing the window cancels every waiting request.
    for (const auto& request : waiting) {
        if (typed)
            answer(request.get(), *typed);
        else
            webkit_authentication_request_cancel(request.get());
    }
}

GtkWidget* label_for(const char* text, GtkWidget* entry)
{
    GtkWidget* label = gtk_label_new_with_mnemonic(text);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_widget_set_halign(label, GTK_ALIGN_END);
    return label;
}

void ask(WebKitWebView* view, WebKitAuthenticationRequest* request, const ProxyKey& key, bool refused)
{
    ProxyState& state = proxies()[key];
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // A view not yet in a window gives the dialog no parent.
    GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Anmeldung am Proxy-Server", parent,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Abbrechen",
        GTK_RESPONSE_CANCEL, "_Anmelden", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_style_context_add_class(
        gtk_widget_get_style_context(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)),
        "suggested-action");
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

    GtkWidget* grid = gtk_grid_new();
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    // Literal IPv6 hosts get brackets: "::1" with port 3128 reads "[::1]:3128".
    std::string where = key.first.find(':') != std::string::npos ? "[" + key.first + "]" : key.first;
    where += ":" + std::to_string(key.second);
    std::string text = refused ? "Der Proxy-Server " + where
            + " hat den Benutzernamen oder das Passwort abgelehnt. Bitte geben Sie sie erneut ein."
                               : "Der Proxy-Server " + where + " verlangt eine Anmeldung.";
    GtkWidget* message = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 48);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_grid_attach(GTK_GRID(grid), message, 0, 0, 2, 1);

    GtkWidget* user = gtk_entry_new();
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
    for (GtkWidget* entry : { user, password }) {
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_widget_set_hexpand(entry, TRUE);
    }
    // Only the user name is filled in again; the password is always typed anew.
    if (state.in_use)
        gtk_entry_set_text(GTK_ENTRY(user), state.in_use->user.c_str());
    gtk_grid_attach(GTK_GRID(grid), label_for("_Benutzername:", user), 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), user, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), label_for("_Passwort:", password), 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), password, 1, 2, 1, 1);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);

    state.dialog = dialog;
    state.user_entry = GTK_ENTRY(user);
    state.password_entry = GTK_ENTRY(password);
    state.waiting.push_back(GRef<WebKitAuthenticationRequest>::retain(request));
    // The context is freed in on_response.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new DialogContext { key });
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(user);
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace

bool answer_proxy_sign_in(WebKitWebView* view, WebKitAuthenticationRequest* request)
{
    // Other requests return false so the caller can handle them.
    if (!webkit_authentication_request_is_for_proxy(request))
        return false;
    const char* host = webkit_authentication_request_get_host(request);
    // A proxy without a host cannot be keyed: the request is cancelled and still counted as
    // handled.
    if (!host) {
        webkit_authentication_request_cancel(request);
        return true;
    }
    ProxyKey key { host, static_cast<uint16_t>(webkit_authentication_request_get_port(request)) };
    ProxyState& state = proxies()[key];
    // One dialog per proxy: a further request waits for its answer.
    if (state.dialog) {
        state.waiting.push_back(GRef<WebKitAuthenticationRequest>::retain(request));
        return true;
    }
    // A retry means the proxy refused what was sent, so stored and remembered credentials are
    // skipped and the dialog says why.
    const bool refused = webkit_authentication_request_is_retry(request);
    if (!refused) {
        if (!state.looked_up) {
            state.looked_up = true;
            state.stored = stored_proxy_credentials(key.first, key.second);
            if (state.stored)
                state.in_use = state.stored;
        }
        // Known credentials answer without a dialog.
        if (state.in_use) {
            answer(request, *state.in_use);
            return true;
        }
    }
    ask(view, request, key, refused);
    return true;
}

} // namespace kv::platform
