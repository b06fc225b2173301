// The startup rules: the program's options, the portal addresses, the
// description-object script and managed state.
#include "app/automation.hpp"
#include "app/config.hpp"
#include "app/managed_state.hpp"
#include "app/start_context.hpp"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ProgramOptions, EachIsOneExactArgumentAfterTheProgramPath)
{
    using Args = std::vector<std::string>;
    struct Reader {
        std::string option;
        bool (*read)(const Args&);
    };
    const Reader readers[] = {
        { "--hidden", has_hidden_flag },
        { "--quit", has_quit_flag },
        { "--clear-site-data", has_clear_site_data_flag },
        { "--automation", has_automation_flag },
    };
    const std::string program = "/usr/bin/korvane-ops";
    struct Case {
        const char* name;
        std::function<Args(const std::string& option)> args;
        bool set;
    };
    const Case cases[] = {
        { "absent", [&](auto&) { return Args { program, "--other" }; }, false },
        { "alone", [&](auto& option) { return Args { program, option }; }, true },
        { "among others", [&](auto& option) { return Args { program, "korvane-ops://open", option, "-x" }; }, true },
        { "twice", [&](auto& option) { return Args { program, option, option }; }, true },
        { "program path itself", [](auto& option) { return Args { option }; }, false },
        { "no arguments at all", [](auto&) { return Args {}; }, false },
        { "upper case",
            [&](auto& option) {
                std::string upper = option;
                for (char& c : upper)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return Args { program, upper };
            },
            false },
        { "with a value", [&](auto& option) { return Args { program, option + "=1" }; }, false },
        { "with a blank after it", [&](auto& option) { return Args { program, option + " " }; }, false },
        { "longer word", [&](auto& option) { return Args { program, option + "-now" }; }, false },
        { "single dash", [&](auto& option) { return Args { program, option.substr(1) }; }, false },
        { "inside a link",
            [&](auto& option) { return Args { program, "korvane-ops://open?path=/operator/" + option }; }, false },
    };
    for (auto const& reader : readers) {
        for (auto const& c : cases)
            EXPECT_EQ(reader.read(c.args(reader.option)), c.set) << reader.option << ": " << c.name;
    }
}

TEST(StartContext, DerivesOriginAndHostFromThePortalUrl)
{
    auto context = make_start_context("https://www.korvane.example/operator?x=1#y", { "p", "--hidden" });
    ASSERT_TRUE(context);
    EXPECT_EQ(context->portal_origin.href(), "https://www.korvane.example/");
    EXPECT_EQ(context->portal_host, "www.korvane.example");
    EXPECT_TRUE(context->hidden);
    EXPECT_FALSE(make_start_context("not a url", {}));
}

TEST(DescriptionObject, ScriptIsTheFrozenObjectLiteral)
{
    EXPECT_EQ(description_object_script(),
        "window.__KV_OPS_DESKTOP__ = Object.freeze({ version: \"0.1.0\", platform: \"linux\", channel: \"download\" });");
}

TEST(DescriptionObject, QuotingEscapesQuotesBackslashesAndControls)
{
    EXPECT_EQ(js_quote("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
}

TEST(ManagedState, ASecondRecordOfOneTypeIsRefused)
{
    struct Record {
        int value;
    };
    ManagedState state;
    ASSERT_TRUE(state.manage<Record>(1));
    auto second = state.manage<Record>(2);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find("state for type '"), std::string::npos);
    EXPECT_NE(second.error().message.find("' is already being managed"), std::string::npos);
    EXPECT_EQ(state.get<Record>()->value, 1);
}

TEST(BuiltinConfig, ShippedKeyHasTheMinisignShape)
{
    EXPECT_EQ(check_pubkey_shape(builtin_config().update_pubkey), std::nullopt);
    EXPECT_TRUE(check_pubkey_shape(std::string(152, 'A')).has_value());
    EXPECT_EQ(default_window_icon_rgba().size(), 4096u);
}

} // namespace
} // namespace kv
