// The indicator tray on X11 with no tray host on the bus: the library falls
// back to a legacy status icon a moment after the tray is made. That fallback
// must leave GTK's icon theme as it is: a theme change restyles and redraws
// every window, and a redraw of the main window while its first page loads
// held that page for half a second. Its own program, apart from
// tray_indicator_test: the icon theme and the indicator's bus path belong to
// the process.
#include "platform/glib/gtk_main_loop.hpp"
#include "platform/tray/tray_indicator.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

namespace kv::platform {
namespace {

void run_pending_events()
{
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

// The fallback's status icon: a tray icon window (an XEmbed plug) of its own.
bool status_icon_shown()
{
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* item = windows; item && !shown; item = item->next)
        shown = GTK_IS_PLUG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data));
    g_list_free(windows);
    return shown;
}

bool run_until_status_icon_shown()
{
    // A tick so that the deadline is looked at even when nothing happens.
    guint tick = g_timeout_add(50, [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!status_icon_shown() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return status_icon_shown();
}

TEST(IndicatorTrayFallback, LeavesTheIconThemeAsItWas)
{
    g_set_prgname("org.korvane.ops");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // In the program the main window's widgets have loaded the theme before
    // the tray is made; only a loaded theme announces changes.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    (void)gtk_icon_theme_has_icon(theme, "image-missing");
    int changes = 0;
    g_signal_connect(theme, "changed",
        G_CALLBACK(+[](GtkIconTheme*, gpointer data) noexcept { ++*static_cast<int*>(data); }), &changes);

    GtkMainLoop loop;
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Korvane Ops";
    spec.entries = { { TrayEntryKind::Plain, "open", "Korvane Ops öffnen", true, false } };
    auto tray = create_indicator_tray(loop, spec);
    ASSERT_TRUE(tray) << tray.error().message;
    // What making the tray sets off comes with the main loop's first turn,
    // before the main window is first drawn.
    run_pending_events();
    const int before_fallback = changes;

    if (!run_until_status_icon_shown())
        GTEST_SKIP() << "the indicator library showed no status icon (a tray host on this bus?)";
    run_pending_events();
    EXPECT_EQ(changes, before_fallback) << "the status icon fallback changed the icon theme";
}

} // namespace
} // namespace kv::platform
