// The indicator tray against the real indicator library on a private session
// bus: the menu it exports over com.canonical.dbusmenu, item changes from a
// worker thread, clicks, and program-made check changes that must not look
// like clicks.
#include "platform/glib/gtk_main_loop.hpp"
#include "platform/tray/tray_indicator.hpp"
#include "tray_client.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace kv::platform {
namespace {

using fake::TrayClient;
using fake::wait_until;

    TraySpec test_spec(std::function<void(const std::string&)> on_menu)
    {
        TraySpec spec;
        spec.id = "main";
        spec.tooltip = "Korvane Ops";
        spec.entries = {
            { TrayEntryKind::Plain, "open", "Korvane Ops öffnen", true, false },
            { TrayEntryKind::Plain, "status", "Verbinde \u2026", false, false },
            { TrayEntryKind::Separator, "", "", true, false },
            { TrayEntryKind::Check, "keep", "Beim Schließen in der Menüleiste bleiben", true, true },
        };
        spec.on_menu = std::move(on_menu);
        return spec;
}

TEST(IndicatorTray, ExportsTheMenuAndCarriesOutChangesFromAnyThread)
{
    // As in the program: the id must not follow the program name.
    g_set_prgname("org.korvane.ops");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkMainLoop loop;
    std::thread::id main_thread = std::this_thread::get_id();

    std::mutex mutex;
    std::vector<std::string> chosen;
    bool chosen_on_main = true;
    auto tray = create_indicator_tray(loop, test_spec([&](const std::string& id) {
        std::lock_guard lock(mutex);
        chosen.push_back(id);
        chosen_on_main = chosen_on_main && std::this_thread::get_id() == main_thread;
    }));
    ASSERT_TRUE(tray) << tray.error().message;
    TrayIcon& icon = **tray;
    EXPECT_EQ(icon.item("separator"), nullptr);
    EXPECT_EQ(icon.item("nothing"), nullptr);

    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    std::string owner = g_dbus_connection_get_unique_name(own);

    std::thread desktop([&] {
        TrayClient client(owner);
        auto finish = [&] { loop.post([&] { loop.exit(0); }); };
        if (!wait_until([&] { return client.layout().size() == 3; })) {
            ADD_FAILURE() << "the menu was not exported";
            return finish();
        }
        auto entries = client.layout();
        EXPECT_TRUE(entries["Korvane Ops öffnen"].enabled);
        EXPECT_FALSE(entries["Verbinde \u2026"].enabled);
        EXPECT_EQ(entries["Beim Schließen in der Menüleiste bleiben"].toggle_state, 1);
        EXPECT_EQ(client.item_property("Title"), "Korvane Ops");
        // Tray hosts keep their per-item settings under this id: it stays.
        EXPECT_EQ(client.item_property("Id"), "korvane-ops-main");

        // From this thread each change waits until the main loop has made it.
        EXPECT_TRUE(icon.item("status")->set_text("Offline · 3 Änderungen warten"));
        EXPECT_TRUE(icon.item("keep")->set_checked(false));
        EXPECT_TRUE(icon.item("open")->set_enabled(false));
        EXPECT_FALSE(icon.item("open")->set_checked(true)); // a plain item has no mark
        EXPECT_TRUE(icon.set_tooltip("Korvane Ops · Offline"));
        entries = client.layout();
        EXPECT_EQ(entries.count("Offline · 3 Änderungen warten"), 1u);
        EXPECT_EQ(entries["Beim Schließen in der Menüleiste bleiben"].toggle_state, 0);
        EXPECT_FALSE(entries["Korvane Ops öffnen"].enabled);
        EXPECT_EQ(client.item_property("Title"), "Korvane Ops · Offline");

        // A click reaches the handler once, on the main loop, and GTK flips the mark.
        client.click(entries["Beim Schließen in der Menüleiste bleiben"].id);
        EXPECT_TRUE(wait_until([&] {
            std::lock_guard lock(mutex);
            return !chosen.empty();
        }));
        EXPECT_EQ(client.layout()["Beim Schließen in der Menüleiste bleiben"].toggle_state, 1);

        // Marks set by the program, on the main loop itself, are not clicks.
        run_on_main<bool>(loop, [&] {
            auto keep = icon.item("keep");
            (void)keep->set_checked(false);
            (void)keep->set_checked(true);
            (void)keep->set_checked(false);
            return true;
        });
        EXPECT_EQ(client.layout()["Beim Schließen in der Menüleiste bleiben"].toggle_state, 0);

        EXPECT_EQ(client.item_property("IconName"), "org.korvane.ops-tray");
        EXPECT_EQ(client.item_property("IconThemePath"), std::string(std::getenv("XDG_RUNTIME_DIR")) + "/org.korvane.ops");
        finish();
    });
    EXPECT_EQ(loop.run(), 0);
    desktop.join();
    g_object_unref(own);

    std::lock_guard lock(mutex);
    EXPECT_EQ(chosen, std::vector<std::string>({ "keep" }));
    EXPECT_TRUE(chosen_on_main);

    // The icon the host loads: a PNG only this user can reach.
    std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "org.korvane.ops";
    struct stat info {};
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto file = dir / "org.korvane.ops-tray.png";
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    std::ifstream in(file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
    g_object_unref(pixbuf);
}

} // namespace
} // namespace kv::platform
