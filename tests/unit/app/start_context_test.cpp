// The startup rules: the hidden-start flag, the portal addresses, the
// description-object script and managed state.
#include "app/config.hpp"
#include "app/managed_state.hpp"
#include "app/start_context.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(HiddenFlag, OnlyTheExactWholeArgumentCounts)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool hidden;
    } const cases[] = {
        { "absent", { "/usr/bin/korvane-ops" }, false },
        { "alone", { "/usr/bin/korvane-ops", "--hidden" }, true },
        { "among others", { "/usr/bin/korvane-ops", "korvane-ops://open", "--hidden", "-x" }, true },
        // Options follow the program path, for --automation too.
        { "program path itself", { "--hidden" }, false },
        { "upper case", { "/usr/bin/korvane-ops", "--HIDDEN" }, false },
        { "with a value", { "/usr/bin/korvane-ops", "--hidden=1" }, false },
        { "single dash", { "/usr/bin/korvane-ops", "-hidden" }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(has_hidden_flag(c.args), c.hidden) << c.name;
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
