// Printing the page through GTK's print dialog (Ctrl+P, and the page's own
// window.print()).
#include "platform/web/printing.hpp"

#include "app/config.hpp"

#include <cstdio>

namespace kv::platform {
namespace {

void on_finished(WebKitPrintOperation* operation, gpointer) noexcept
{
    std::fprintf(stderr, "Korvane Ops: printing finished\n");
    g_object_unref(operation);
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer) noexcept
{
    std::fprintf(stderr, "Korvane Ops: printing failed: %s\n", error ? error->message : "unknown error");
}

// Test builds can print into a PDF file without the dialog, which a test cannot answer.
bool print_to_test_file(WebKitPrintOperation* operation)
{
    auto const& file = builtin_config().print_file;
    if (!file)
        return false;
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    webkit_print_operation_print(operation);
    return true;
}

gboolean on_page_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) noexcept
{
    if (!builtin_config().print_file)
        return FALSE; // the engine shows the dialog itself
    g_object_ref(operation);
    g_signal_connect(operation, "finished", G_CALLBACK(on_finished), nullptr);
    g_signal_connect(operation, "failed", G_CALLBACK(on_failed), nullptr);
    print_to_test_file(operation);
    return TRUE;
}

} // namespace

void print_page(WebKitWebView* view, GtkWindow* parent)
{
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    // Released when the job ends; a cancelled dialog ends it too.
    g_signal_connect(operation, "finished", G_CALLBACK(on_finished), nullptr);
    g_signal_connect(operation, "failed", G_CALLBACK(on_failed), nullptr);
    if (print_to_test_file(operation))
        return;
    if (webkit_print_operation_run_dialog(operation, parent) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
        g_object_unref(operation);
}

void attach_page_printing(WebKitWebView* view) { g_signal_connect(view, "print", G_CALLBACK(on_page_print), nullptr); }

} // namespace kv::platform
