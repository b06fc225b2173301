// The find bar over the page (Ctrl+F): a GTK search bar driving the web
// view's find controller, with the number of matches beside the entry.
#include "platform/window/find_bar.hpp"

#include "app/config.hpp"

#include <cstdio>
#include <string>

namespace kv::platform {
namespace {

constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Enough for any page a person reads; the count says "1000+" beyond it.
constexpr guint max_counted_matches = 1000;

} // namespace

struct FindBarCallbacks {
    static void on_changed(GtkSearchEntry*, gpointer data) noexcept { static_cast<FindBar*>(data)->search(); }
    static void on_activate(GtkEntry*, gpointer data) noexcept { static_cast<FindBar*>(data)->step(true); }
    static void on_next(GtkWidget*, gpointer data) noexcept { static_cast<FindBar*>(data)->step(true); }
    static void on_previous(GtkWidget*, gpointer data) noexcept { static_cast<FindBar*>(data)->step(false); }

    // Shift+Enter steps back; Enter alone arrives as "activate".
    static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept
    {
        bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
        if (!enter || !(event->state & GDK_SHIFT_MASK))
            return FALSE;
        static_cast<FindBar*>(data)->step(false);
        return TRUE;
    }

    static void on_stop(GtkSearchEntry*, gpointer data) noexcept
    {
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(static_cast<FindBar*>(data)->m_bar), FALSE);
    }

    // Closing the bar (Esc or its close button) ends the search and gives the keys back to the page.
    static void on_mode(GObject*, GParamSpec*, gpointer data) noexcept
    {
        auto* self = static_cast<FindBar*>(data);
        if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(self->m_bar)))
            return;
        webkit_find_controller_search_finish(self->m_finder);
        self->show_count("");
        gtk_widget_grab_focus(GTK_WIDGET(self->m_view));
    }

    // The count comes from its own query: "found-text" counts only the match a step went to.
    static void on_counted(WebKitFindController*, guint count, gpointer data) noexcept
    {
        std::string text = count == 0             ? "Keine Treffer"
            : count > max_counted_matches         ? std::to_string(max_counted_matches) + "+ Treffer"
                                                  : std::to_string(count) + " Treffer";
        static_cast<FindBar*>(data)->show_count(text.c_str());
    }

    static void on_not_found(WebKitFindController*, gpointer data) noexcept
    {
        static_cast<FindBar*>(data)->show_count("Keine Treffer");
    }
};

FindBar::FindBar(WebKitWebView* view)
    : m_view(view)
    , m_finder(webkit_web_view_get_find_controller(view))
{
    // Held until this object goes: GTK may destroy the window's widgets first.
    g_object_ref(m_finder);
    m_bar = GTK_WIDGET(g_object_ref_sink(gtk_search_bar_new()));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar), TRUE);
    m_entry = GTK_WIDGET(g_object_ref_sink(gtk_search_entry_new()));
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), "Auf der Seite suchen");
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 30);
    m_count = gtk_label_new("");
    gtk_widget_set_name(m_count, "find-count");
    GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(previous, "Vorheriger Treffer (Umschalt+Eingabe)");
    GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(next, "Nächster Treffer (Eingabe)");

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(row), m_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_count, FALSE, FALSE, 6);
    gtk_container_add(GTK_CONTAINER(m_bar), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_bar), GTK_ENTRY(m_entry));
    gtk_widget_show_all(m_bar);

    g_signal_connect(m_entry, "search-changed", G_CALLBACK(FindBarCallbacks::on_changed), this);
    g_signal_connect(m_entry, "activate", G_CALLBACK(FindBarCallbacks::on_activate), this);
    g_signal_connect(m_entry, "key-press-event", G_CALLBACK(FindBarCallbacks::on_entry_key), this);
    g_signal_connect(m_entry, "stop-search", G_CALLBACK(FindBarCallbacks::on_stop), this);
    g_signal_connect(previous, "clicked", G_CALLBACK(FindBarCallbacks::on_previous), this);
    g_signal_connect(next, "clicked", G_CALLBACK(FindBarCallbacks::on_next), this);
    g_signal_connect(m_bar, "notify::search-mode-enabled", G_CALLBACK(FindBarCallbacks::on_mode), this);
    g_signal_connect(m_finder, "counted-matches", G_CALLBACK(FindBarCallbacks::on_counted), this);
    g_signal_connect(m_finder, "failed-to-find-text", G_CALLBACK(FindBarCallbacks::on_not_found), this);
}

FindBar::~FindBar()
{
    g_signal_handlers_disconnect_by_data(m_finder, this);
    g_signal_handlers_disconnect_by_data(m_bar, this);
    g_signal_handlers_disconnect_by_data(m_entry, this);
    g_object_unref(m_entry);
    g_object_unref(m_bar);
    g_object_unref(m_finder);
}

void FindBar::open()
{
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), TRUE);
    gtk_widget_grab_focus(m_entry);
    gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
}

void FindBar::search()
{
    const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    if (!text || !*text) {
        webkit_find_controller_search_finish(m_finder);
        show_count("");
        return;
    }
    // Counting first: a count after the search would take its highlights away.
    webkit_find_controller_count_matches(m_finder, text, find_options, max_counted_matches + 1);
    webkit_find_controller_search(m_finder, text, find_options, max_counted_matches + 1);
}

void FindBar::step(bool forward)
{
    const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    if (!text || !*text)
        return;
    if (forward)
        webkit_find_controller_search_next(m_finder);
    else
        webkit_find_controller_search_previous(m_finder);
}

void FindBar::show_count(const char* text)
{
    gtk_label_set_text(GTK_LABEL(m_count), text);
    // Tests read the count here; they have no access to the bar's widgets.
    if (builtin_config().test_build && *text)
        std::fprintf(stderr, "Korvane Ops: find bar: %s\n", text);
}

} // namespace kv::platform
