// Client certificates and PINs for the servers a window's pages talk to.
#include "platform/dialogs/client_certificate_prompt.hpp"

#include "app/log_address.hpp"
#include "page/client_certificates.hpp"
#include "platform/glib/gref.hpp"
#include "platform/web/token_certificates.hpp"

#include <cstdio>
#include <map>
#include <memory>

namespace kv::platform {
namespace {

    // What one run keeps: the certificate chosen for each host (never
    // written anywhere) and the token it is on, for the PIN dialog.
    struct RunMemory {
        // Keyed by host in the form request_host builds; answer_certificate passes its lookup to
        // choose_certificate, so a choice made once is offered again for later requests to the
        // same host.
        CertificateMemory chosen;
        // Host to the token of the certificate last used for it; show_pin_dialog reads it to name
        // the token in its text.
        std::map<std::string, std::string> token_of_host;
    };
    // Function-local static: made on first use and shared by every prompt of every window for the
    // rest of the run.
    RunMemory& run_memory()
    {
        static RunMemory memory;
        return memory;
    }

    // Host and port go through certificate_host, so the keys here, in run_memory and in
    // show_certificate_missing's comparison all take one form; a null host becomes an empty one.
    std::string request_host(WebKitAuthenticationRequest* request)
    {
        const char* host = webkit_authentication_request_get_host(request);
        return certificate_host(host ? host : "", webkit_authentication_request_get_port(request));
    }

    // Null when the view is not inside a window yet; the dialog then opens without a parent.
    GtkWindow* parent_of(WebKitWebView* view)
    {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    }

    // A dialog that answers one request; it goes away with the request when
    // the engine gives up on it, and cancels the request when it is closed
    // without an answer.
    struct Pending {
        // Held until the dialog is destroyed, so the request stays alive while a dialog still
        // refers to it.
        GRef<WebKitAuthenticationRequest> request;
        GtkWidget* dialog = nullptr;
        std::string host;
        std::vector<TokenCertificate> certificates;
        GtkTreeView* list = nullptr;
        GtkEntry* pin = nullptr;
        // Set once the request is answered, cancelled here, or given up by the engine;
        // on_dialog_destroyed cancels only while it is still false.
        bool answered = false;
        // Kept so on_dialog_destroyed can disconnect the handler before the Pending is freed,
        // since the request may outlive the dialog.
        gulong cancelled_id = 0;
    };

    // answered is set before destroying, so the destroy handler does not cancel a request that was
    // already answered.
    void finish(Pending* pending)
    {
        pending->answered = true;
        gtk_widget_destroy(pending->dialog);
    }

    // The engine dropped the request: the dialog closes, and answered keeps it from being
    // cancelled a second time.
    void on_request_cancelled(WebKitAuthenticationRequest*, gpointer data) noexcept
    {
        auto* pending = static_cast<Pending*>(data);
        pending->answered = true;
        gtk_widget_destroy(pending->dialog);
    }

    void on_dialog_destroyed(GtkWidget*, gpointer data) noexcept
    {
        // The Pending belongs to the dialog: created in open_dialog, freed when this handler
        // returns, whatever closed the dialog (an answer, the engine, or the parent window going
        // away).
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        g_signal_handler_disconnect(pending->request.get(), pending->cancelled_id);
        // Closed without an answer, e.g. by the window's close button or with its parent: the
        // request is cancelled so the load does not wait on it.
        if (!pending->answered)
            webkit_authentication_request_cancel(pending->request.get());
    }

    Pending* open_dialog(WebKitWebView* view, WebKitAuthenticationRequest* request, const char* title,
        const char* accept, std::string host)
    {
        // Destroy-with-parent makes closing the window destroy the dialog too, which then cancels
        // the request through on_dialog_destroyed.
        GtkWidget* dialog = gtk_dialog_new_with_buttons(title, parent_of(view),
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "Abbrechen",
            GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
        // Owned by the dialog from here on; on_dialog_destroyed deletes it.
        auto* pending = new Pending;
        pending->request = GRef<WebKitAuthenticationRequest>::retain(request);
        pending->dialog = dialog;
        pending->host = std::move(host);
        pending->cancelled_id = g_signal_connect(request, "cancelled", G_CALLBACK(on_request_cancelled), pending);
        g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), pending);
        return pending;
    }

    GtkWidget* dialog_box(GtkWidget* dialog)
    {
        GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_container_set_border_width(GTK_CONTAINER(box), 12);
        gtk_box_set_spacing(GTK_BOX(box), 10);
        return box;
    }

    void add_text(GtkWidget* box, const std::string& text)
    {
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    }

    // Answers with the certificate and keeps the choice for the host.
    void use_certificate(WebKitAuthenticationRequest* request, const std::string& host, const TokenCertificate& chosen)
    {
        // On failure the request is cancelled and nothing is remembered, so the next request for
        // the host chooses again.
        auto tls = tls_certificate_for(chosen);
        if (!tls) {
            std::fprintf(stderr, "Korvane Ops: the certificate for %s cannot be used: %s\n", host.c_str(),
                tls.error().message.c_str());
            webkit_authentication_request_cancel(request);
            return;
        }
        // Remembered only after the certificate could be loaded.
        run_memory().chosen.remember(host, chosen.uri);
        run_memory().token_of_host[host] = chosen.token;
        std::fprintf(stderr, "Korvane Ops: answering %s with a certificate of the token %s\n", host.c_str(),
            chosen.token.c_str());
        WebKitCredential* credential
            = webkit_credential_new_for_certificate(tls->get(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(request, credential);
        webkit_credential_free(credential);
    }

    void on_chooser_response(GtkDialog*, int response, gpointer data) noexcept
    {
        auto* pending = static_cast<Pending*>(data);
        GtkTreeModel* model = nullptr;
        GtkTreeIter iter;
        if (response == GTK_RESPONSE_ACCEPT
            && gtk_tree_selection_get_selected(gtk_tree_view_get_selection(pending->list), &model, &iter)) {
            int index = -1;
            // Column 2 holds the row's index into pending->certificates; index stays -1 if nothing
            // is read.
            gtk_tree_model_get(model, &iter, 2, &index, -1);
            // An index outside the list cancels the request instead of indexing past the vector.
            if (index >= 0 && static_cast<size_t>(index) < pending->certificates.size())
                use_certificate(pending->request.get(), pending->host, pending->certificates[index]);
            else
                webkit_authentication_request_cancel(pending->request.get());
        } else {
            webkit_authentication_request_cancel(pending->request.get());
        }
        // Every response path ends here, so the request is answered or cancelled before the dialog
        // goes.
        finish(pending);
    }

    void on_row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) noexcept
    {
        gtk_dialog_response(GTK_DIALOG(static_cast<Pending*>(data)->dialog), GTK_RESPONSE_ACCEPT);
    }

    void show_chooser(WebKitWebView* view, WebKitAuthenticationRequest* request, const std::string& host,
        std::vector<TokenCertificate> certificates)
    {
        std::fprintf(stderr, "Korvane Ops: %s wants a client certificate; asking which of %zu\n", host.c_str(),
            certificates.size());
        Pending* pending = open_dialog(view, request, "Zertifikat auswählen", "Auswählen", host);
        pending->certificates = std::move(certificates);
        GtkWidget* box = dialog_box(pending->dialog);
        add_text(box, host + " möchte, dass Sie sich mit einem Zertifikat ausweisen. Welches soll die App senden?");
        // Columns: subject, issuer, and the certificate's index, which on_chooser_response reads
        // back.
        GtkListStore* store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
        for (size_t i = 0; i < pending->certificates.size(); ++i) {
            GtkTreeIter iter;
            gtk_list_store_append(store, &iter);
            gtk_list_store_set(store, &iter, 0, pending->certificates[i].subject.c_str(), 1,
                pending->certificates[i].issuer.c_str(), 2, static_cast<int>(i), -1);
        }
        GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        // The tree view holds its own reference to the store, so dropping this one leaves the
        // store alive with the view.
        g_object_unref(store);
        const char* headings[] = { "Inhaber", "Aussteller" };
        for (int column = 0; column < 2; ++column) {
            gtk_tree_view_append_column(GTK_TREE_VIEW(list),
                gtk_tree_view_column_new_with_attributes(
                    headings[column], gtk_cell_renderer_text_new(), "text", column, nullptr));
        }
        // The first row is selected from the start, so accepting at once sends the first
        // certificate.
        GtkTreePath* first = gtk_tree_path_new_first();
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(list), first, nullptr, FALSE);
        gtk_tree_path_free(first);
        pending->list = GTK_TREE_VIEW(list);
        // Double-click or Enter on a row gives the accept response, as the button does.
        g_signal_connect(list, "row-activated", G_CALLBACK(on_row_activated), pending);
        gtk_box_pack_start(GTK_BOX(box), list, TRUE, TRUE, 0);
        // Connected after pending->list is set, since on_chooser_response reads it.
        g_signal_connect(pending->dialog, "response", G_CALLBACK(on_chooser_response), pending);
        gtk_widget_show_all(pending->dialog);
        gtk_widget_grab_focus(list);
    }

    void on_pin_response(GtkDialog*, int response, gpointer data) noexcept
    {
        auto* pending = static_cast<Pending*>(data);
        // Read before the response check; an empty PIN cancels the request as the cancel button
        // does.
        const char* pin = gtk_entry_get_text(pending->pin);
        if (response == GTK_RESPONSE_ACCEPT && pin && *pin) {
            // The PIN goes to the token and nowhere else: not kept, not logged.
            WebKitCredential* credential
                = webkit_credential_new_for_certificate_pin(pin, WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
            webkit_authentication_request_authenticate(pending->request.get(), credential);
            webkit_credential_free(credential);
        } else {
            webkit_authentication_request_cancel(pending->request.get());
        }
        // Cleared on every path, so the typed PIN does not stay in the widget until it is
        // finalised.
        gtk_entry_set_text(pending->pin, "");
        finish(pending);
    }

    void show_pin_dialog(WebKitWebView* view, WebKitAuthenticationRequest* request)
    {
        const std::string host = request_host(request);
        const auto& tokens = run_memory().token_of_host;
        auto token = tokens.find(host);
        const char* realm = webkit_authentication_request_get_realm(request);
        // First the token use_certificate remembered for this host, then the request's realm, then
        // a fixed word; e.g. no remembered token and realm "Card A" gives "Card A".
        std::string name = token != tokens.end() && !token->second.empty() ? token->second
            : realm && *realm                                              ? realm
                                                                           : "Smartcard";
        std::fprintf(stderr, "Korvane Ops: asking for the PIN of the token %s for %s\n", name.c_str(), host.c_str());
        Pending* pending = open_dialog(view, request, "PIN eingeben", "Anmelden", host);
        GtkWidget* box = dialog_box(pending->dialog);
        add_text(box, "Geben Sie die PIN für „" + name + "“ ein, damit die App sich bei " + host + " anmelden kann.");
        const GTlsPasswordFlags flags = webkit_authentication_request_get_certificate_pin_flags(request);
        // FINAL_TRY is tested first, so the last-try warning is the one shown when both bits are
        // set.
        if (flags & G_TLS_PASSWORD_FINAL_TRY)
            add_text(box, "Die PIN war falsch. Dies ist der letzte Versuch, danach wird die Karte gesperrt.");
        else if (flags & G_TLS_PASSWORD_RETRY)
            add_text(box, "Die PIN war falsch. Bitte versuchen Sie es noch einmal.");
        GtkWidget* entry = gtk_entry_new();
        // Hidden input: the PIN is not echoed.
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PIN);
        // Enter in the entry sends the default response, accept.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
        pending->pin = GTK_ENTRY(entry);
        g_signal_connect(pending->dialog, "response", G_CALLBACK(on_pin_response), pending);
        gtk_widget_show_all(pending->dialog);
        gtk_widget_grab_focus(entry);
    }

} // namespace

ClientCertificatePrompt::ClientCertificatePrompt(WebKitWebView* view, const WindowSpec& spec)
    : m_view(view)
    , m_pinned(spec.pinned_client_certificate)
    , m_missing(spec.certificate_missing_hook)
{
}

bool ClientCertificatePrompt::answer(WebKitAuthenticationRequest* request)
{
    // Certificate requests go through the core's choice; PIN requests always open the dialog; any
    // other scheme returns false and is left to the caller.
    switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
        answer_certificate(request);
        return true;
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
        show_pin_dialog(m_view, request);
        return true;
    default:
        return false;
    }
}

void ClientCertificatePrompt::answer_certificate(WebKitAuthenticationRequest* request)
{
    const std::string host = request_host(request);
    std::optional<std::string> pinned;
    try {
        // An empty hook, or one that throws, counts as no pinned certificate.
        pinned = m_pinned ? m_pinned(host) : std::nullopt;
    } catch (...) {
    }
    // The engine does not say which CAs the server named, so every
    // certificate on the tokens is a candidate.
    auto candidates = certificate_candidates(list_token_certificates(), {});
    // The pinned certificate and this run's earlier choice for the host both feed the decision;
    // Use sends the first of choice.certificates, Ask shows them all in the chooser.
    CertificateChoice choice = choose_certificate(candidates, pinned, run_memory().chosen.find(host));
    switch (choice.kind) {
    case CertificateChoiceKind::Use:
        use_certificate(request, host, choice.certificates.front());
        break;
    case CertificateChoiceKind::Ask:
        show_chooser(m_view, request, host, std::move(choice.certificates));
        break;
    case CertificateChoiceKind::None:
        show_certificate_missing(request);
        break;
    }
}

// The load ends: for the page itself (the main frame's load to this host)
// the trust page says why; a resource of the page just fails.
void ClientCertificatePrompt::show_certificate_missing(WebKitAuthenticationRequest* request)
{
    const std::string host = request_host(request);
    std::fprintf(stderr, "Korvane Ops: %s wants a client certificate; none was found\n", host.c_str());
    // Cancelled first on every path; the trust page is only a follow-up load.
    webkit_authentication_request_cancel(request);
    const char* uri = webkit_web_view_get_uri(m_view);
    // Only while the view is loading and a hook is set; without a URI there is no page to compare
    // with.
    if (!uri || !webkit_web_view_is_loading(m_view) || !m_missing)
        return;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const bool main_load = parsed && g_strcmp0(g_uri_get_scheme(parsed), "https") == 0
        && certificate_host(g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "",
               g_uri_get_port(parsed) > 0 ? static_cast<unsigned>(g_uri_get_port(parsed)) : 443)
            == host;
    if (parsed)
        g_uri_unref(parsed);
    if (!main_load)
        return;
    std::optional<std::string> page;
    try {
        // The hook turns the failed page's URI into the trust page's address; an empty result or
        // an exception means no page is shown.
        page = m_missing(uri);
    } catch (...) {
    }
    if (!page)
        return;
    std::fprintf(stderr, "Korvane Ops: showing %s\n", address_for_log(*page).c_str());
    // The trust page's load replaces the failed one in the view.
    webkit_web_view_load_uri(m_view, page->c_str());
}

} // namespace kv::platform
