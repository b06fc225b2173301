// The find bar over the page (Ctrl+F): a GTK search bar driving the web
// view's find controller, with the number of matches beside the entry.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kv::platform {

class FindBar {
public:
    explicit FindBar(WebKitWebView* view);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // The bar; the caller packs it above the view.
    GtkWidget* widget() const { return m_bar; }
    // Shows the bar with its text selected, ready to type.
    void open();

private:
    void search();
    void step(bool forward);
    void show_count(const char* text);

    WebKitWebView* m_view;
    WebKitFindController* m_finder;
    GtkWidget* m_bar;
    GtkWidget* m_entry;
    GtkWidget* m_count;
    friend struct FindBarCallbacks;
};

} // namespace kv::platform
