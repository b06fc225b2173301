// A notice window in the look of the built-in pages; see notice_window.hpp.
#include "platform/dialogs/notice_window.hpp"

#include "platform/glib/gtk_main_loop.hpp"
#include "platform/glib/private_icon.hpp"
#include "platform/glib/signals.hpp"

#include <gtk/gtk.h>
#include <string>

namespace kv::platform {
namespace {

// The colours, type sizes and width of the built-in pages (assets/index.html).
constexpr const char* page_style = R"(
window.kv-notice { background-color: #FAFAF8; color: #0E1A2B; }
.kv-notice label { font-size: 15px; }
.kv-notice label.heading { font-size: 24px; font-weight: normal; }
)";

// Centred text wrapped at 60 characters; style_class picks a rule from page_style, e.g. "heading"
// for the larger type.
GtkWidget* text_label(std::string_view text, const char* style_class)
{
    GtkWidget* label = gtk_label_new(std::string(text).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    if (style_class)
        gtk_style_context_add_class(gtk_widget_get_style_context(label), style_class);
    return label;
}

// Shared with the destroy handler: destroyed tells whether the loop ended because the window went
// or for another reason, such as a termination signal.
struct NoticeRun {
    GtkMainLoop loop;
    bool destroyed = false;
};

} // namespace

void run_notice_window(const PageNotice& notice)
{
    NoticeRun run;
    end_loop_on_termination_signals(run.loop);

    // The provider is added for the whole default screen, so page_style scopes its rules to the
    // kv-notice class; the screen keeps its own reference after the unref.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, page_style, -1, nullptr);
    gtk_style_context_add_provider_for_screen(
        gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Korvane Ops");
    if (auto icon = builtin_icon_pixbuf())
        gtk_window_set_icon(GTK_WINDOW(window), icon->get());
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "kv-notice");

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(column, 24);
    gtk_widget_set_margin_end(column, 24);
    gtk_box_pack_start(GTK_BOX(column), text_label(notice.heading, "heading"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), text_label(notice.text, nullptr), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), text_label(notice.text_en, nullptr), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);

    // Closing the window ends the program: nothing else of it runs.
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](NoticeRun* state) noexcept {
        // The unary plus turns the capture-less lambda into a plain function pointer that
        // G_CALLBACK can take.
        state->destroyed = true;
        state->loop.exit(0);
    }), &run);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    run.loop.run();
    // The loop ended while the window still exists: the handler is removed first, so destroying
    // the window does not call back into run.
    if (!run.destroyed) {
        g_signal_handlers_disconnect_by_data(window, &run);
        gtk_widget_destroy(window);
    }
}

} // namespace kv::platform
