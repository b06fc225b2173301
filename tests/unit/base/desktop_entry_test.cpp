// Exec quoting of program paths in desktop entries. The desktop's own parsing
// of these values is checked against GLib in the autostart integration test.
#include "base/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(DesktopExecQuote, QuotesOnlyWhenAReservedCharacterIsPresent)
{
    struct Case {
        const char* name;
        const char* path;
        const char* written;
    } const cases[] = {
        { "plain path stays as it is", "/opt/korvane/korvane-ops", "/opt/korvane/korvane-ops" },
        { "percent doubled without quotes", "/opt/100%/app", "/opt/100%%/app" },
        { "blank", "/home/u/My Apps/Korvane.AppImage", "\"/home/u/My Apps/Korvane.AppImage\"" },
        { "blank and percent", "/home/u/My Apps/50%.AppImage", "\"/home/u/My Apps/50%%.AppImage\"" },
        { "double quote", "/a/\"b\"", "\"/a/\\\\\"b\\\\\"\"" },
        { "dollar and backtick", "/a/$x`y`", "\"/a/\\\\$x\\\\`y\\\\`\"" },
        // Quoting gives \\, the file's string escaping doubles each again.
        { "backslash", "/a/b\\c", "\"/a/b\\\\\\\\c\"" },
        { "single quote is quoted, not escaped", "/a/it's", "\"/a/it's\"" },
        { "tilde, hash and parentheses", "/a/~#(1)", "\"/a/~#(1)\"" },
        { "line feed and tab as string escapes", "/a/b\nc\td", "\"/a/b\\nc\\td\"" },
        { "carriage return is escaped but not quoted", "/a/b\rc", "/a/b\\rc" },
        { "UTF-8 stays as it is", "/opt/Ärger/app", "/opt/Ärger/app" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(desktop_exec_quote(c.path), c.written) << c.name;
}

} // namespace
} // namespace kv
