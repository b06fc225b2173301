// How the web view renders: the user's "rendering" setting, and software
// rendering where there is no GPU render node.
#include "settings/kv_store.hpp"
#include "page/rendering.hpp"

#include "fake_platform.hpp"
#include "file_io.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Software rendering is chosen whenever the setting is Software or no render node exists. Only
// Auto with a GPU leaves the choice to the engine.
TEST(Rendering, SoftwareWhenTheUserSaysSoOrThereIsNoGpu)
{
    struct Case {
        const char* name;
        RenderingSetting setting;
        bool render_node;
        bool software;
    } const cases[] = {
        { "auto with a GPU keeps the engine's choice", RenderingSetting::Auto, true, false },
        { "auto without a GPU renders in software", RenderingSetting::Auto, false, true },
        { "software is forced even with a GPU", RenderingSetting::Software, true, true },
        { "software without a GPU", RenderingSetting::Software, false, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(use_software_rendering(c.setting, c.render_node), c.software) << c.name;
}

// Only an entry named like "renderD128" in the dri folder counts. A missing folder, or one holding
// only "card0" and "by-path", gives false.
TEST(Rendering, ARenderNodeIsARenderDDevice)
{
    fake::TempHome home;
    fs::path dri = home.root / "dri";
    EXPECT_FALSE(gpu_render_node_present(dri)) << "no folder";
    fs::create_directories(dri / "by-path");
    test::write_file(dri / "card0", "");
    EXPECT_FALSE(gpu_render_node_present(dri)) << "a display card only (a virtual GPU without rendering)";
    test::write_file(dri / "renderD128", "");
    EXPECT_TRUE(gpu_render_node_present(dri));
}

// The setting is read through an app built with the key-value store service. A missing file or
// key, an unknown word, a non-string value and unparsable JSON all give Auto.
TEST(Rendering, TheSettingIsReadFromSettingsJson)
{
    struct Case {
        const char* name;
        const char* file; // nullptr: no file
        RenderingSetting setting;
    } const cases[] = {
        { "no file", nullptr, RenderingSetting::Auto },
        { "older file without the key", R"({"closeAction":"tray"})", RenderingSetting::Auto },
        { "software", R"({"rendering":"software"})", RenderingSetting::Software },
        { "auto", R"({"rendering":"auto"})", RenderingSetting::Auto },
        { "another word", R"({"rendering":"gpu"})", RenderingSetting::Auto },
        { "not a string", R"({"rendering":true})", RenderingSetting::Auto },
        { "unreadable file", "{", RenderingSetting::Auto },
    };
    for (auto const& c : cases) {
        // Each case gets a fresh temporary home, so no settings file carries over from the one
        // before.
        fake::TempHome home;
        fs::path settings = home.home / ".local/share/org.korvane.ops/settings.json";
        if (c.file) {
            fs::create_directories(settings.parent_path());
            test::write_file(settings, c.file);
        }
        // The app is built per case, after the file is written, so each case's store reads that
        // case's file.
        fake::FakePlatform platform;
        AppBuilder builder;
        builder.service(std::make_shared<KeyValueStoreService>());
        auto built = builder.build(platform.platform());
        ASSERT_TRUE(built && built->app) << c.name;
        EXPECT_EQ(read_rendering_setting(*built->app), c.setting) << c.name;
    }
}

} // namespace
} // namespace kv
