// Printing the page through GTK's print dialog (Ctrl+P, and the page's own
// window.print()).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kv::platform {

void print_page(WebKitWebView* view, GtkWindow* parent);
// Lets the page's window.print() take the same way.
void attach_page_printing(WebKitWebView* view);

} // namespace kv::platform
