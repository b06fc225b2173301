// Argument reading as the page sees it: the exact rejection texts, keys read
// in table order, null as absent, unknown keys ignored.
#include "bridge/command_args.hpp"
#include "bridge/dispatcher.hpp"
#include "command_call.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Each row goes through parse_command_args and, if that accepts, on into the command itself. One
// expected text therefore covers a rejection from either stage, and the loop never needs to know
// which stage a row fails in.
TEST(CommandArgs, RejectionTextsOfThePage)
{
    // The fault member defaults to null, so only the last row sets it. Bounds pinned by the rows:
    // 4294967295 passes as the largest u32, 4294967296 fails one above it, and the signed 64-bit
    // minimum and unsigned 64-bit maximum are reported with all their digits.
    struct Case {
        const char* name;
        const char* command;
        const char* args; // JSON text, as the page sends it
        const char* error; // null: accepted
        const char* fault = nullptr; // why the page could not write the arguments as JSON
    };
    // In the two surrogate rows the column differs: 17 is the closing quote after the high
    // surrogate, while 32 is the last hex digit of the low one. That matches the last-read texts:
    // a low surrogate is wrong as soon as it is read, but a high one is only found alone once no
    // low one follows. Because the unknown key's text fails to parse, ignoring unknown keys never
    // comes into play there.
    static constexpr Case cases[] = {
        { "status without pending", "desktop_status", R"({"online":true})",
            "command desktop_status missing required key pending" },
        { "status without anything: online comes first", "desktop_status", "{}",
            "command desktop_status missing required key online" },
        { "pending null is missing", "desktop_status", R"({"online":true,"pending":null})",
            "command desktop_status missing required key pending" },
        { "unread null is absent", "desktop_status", R"({"online":true,"pending":0,"unread":null})", nullptr },
        { "first fault ends the call", "desktop_status", R"({"online":"yes","pending":-1})",
            "invalid args `online` for command `desktop_status`: invalid type: string \"yes\", expected a boolean" },
        { "badge -1", "desktop_badge", R"({"count":-1})",
            "invalid args `count` for command `desktop_badge`: invalid value: integer `-1`, expected u32" },
        { "badge 1.5", "desktop_badge", R"({"count":1.5})",
            "invalid args `count` for command `desktop_badge`: invalid type: floating point `1.5`, expected u32" },
        { "badge string 3", "desktop_badge", R"({"count":"3"})",
            "invalid args `count` for command `desktop_badge`: invalid type: string \"3\", expected u32" },
        { "badge 4294967296", "desktop_badge", R"({"count":4294967296})",
            "invalid args `count` for command `desktop_badge`: invalid value: integer `4294967296`, expected u32" },
        { "badge far below zero", "desktop_badge", R"({"count":-9223372036854775808})",
            "invalid args `count` for command `desktop_badge`: invalid value: integer `-9223372036854775808`, expected u32" },
        { "badge far above", "desktop_badge", R"({"count":18446744073709551615})",
            "invalid args `count` for command `desktop_badge`: invalid value: integer `18446744073709551615`, expected u32" },
        { "badge true", "desktop_badge", R"({"count":true})",
            "invalid args `count` for command `desktop_badge`: invalid type: boolean `true`, expected u32" },
        { "badge array", "desktop_badge", R"({"count":[1]})",
            "invalid args `count` for command `desktop_badge`: invalid type: a sequence, expected u32" },
        { "badge largest", "desktop_badge", R"({"count":4294967295})", nullptr },
        { "badge with an extra key", "desktop_badge", R"({"count":2,"colour":"red"})", nullptr },
        { "badge without count", "desktop_badge", "{}", "command desktop_badge missing required key count" },
        { "arguments not an object", "desktop_badge", "[2]", "command desktop_badge missing required key count" },
        { "open_external url number", "desktop_open_external", R"({"url":5})",
            "invalid args `url` for command `desktop_open_external`: invalid type: integer `5`, expected a string" },
        { "open_external url object", "desktop_open_external", R"({"url":{}})",
            "invalid args `url` for command `desktop_open_external`: invalid type: a map, expected a string" },
        { "info ignores everything", "desktop_info", R"({"x":1})", nullptr },
        { "unknown command", "desktop_reboot", "{}", "Command desktop_reboot not allowed by ACL" },
        { "no arguments at all", "desktop_info", "", nullptr },
        // JSON.stringify writes a lone surrogate as an escape no UTF-8 text can hold.
        { "lone surrogate in a required key", "desktop_notify", R"({"title":"\ud800","body":"b"})",
            "invalid args for command `desktop_notify`: parse error at line 1, column 17: syntax error while parsing value - "
            "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'" },
        { "lone surrogate in an unknown key", "desktop_settings_set", R"({"autostart":true,"note":"\udc00"})",
            "invalid args for command `desktop_settings_set`: parse error at line 1, column 32: syntax error while parsing "
            "value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"\\udc00'" },
        { "the page could not write JSON", "desktop_badge", "",
            "invalid args for command `desktop_badge`: JSON.stringify cannot serialize BigInt.",
            "JSON.stringify cannot serialize BigInt." },
    };
    for (auto const& c : cases) {
        fake::FakePlatform platform;
        auto app = platform.make_app();
        // An empty third argument means the page reported no fault. Empty JSON text with no fault
        // is accepted for desktop_info, so empty text reads as no arguments, while a non-empty
        // fault becomes the rejection with the fault text appended.
        auto args = parse_command_args(c.command, c.args, c.fault ? c.fault : "");
        // A rejection here is compared with the row's text. A row meant to pass expects the empty
        // string, so an unexpected rejection fails as a mismatch naming the row.
        if (!args) {
            EXPECT_EQ(args.error().message, c.error ? c.error : "") << c.name;
            continue;
        }
        // The responder behind call_command must be settled exactly once, whether the command
        // fulfils or rejects; a row that reaches this point with an error text must end rejected
        // with that same text.
        auto outcome = test::call_command(*app, c.command, *args);
        EXPECT_EQ(outcome.settle_count, 1) << c.name;
        if (c.error) {
            EXPECT_FALSE(outcome.ok) << c.name;
            EXPECT_EQ(outcome.error, c.error) << c.name;
        } else {
            EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
        }
    }
}

TEST(CommandArgs, ReadValuesAndAbsentOptionals)
{
    // url is never sent in the JSON below, so it checks an optional key that is missing
    // altogether, next to unread, which is sent as null.
    static constexpr ArgSpec specs[] = {
        { "online", ArgType::Boolean, ArgPresence::Required },
        { "pending", ArgType::U32, ArgPresence::Required },
        { "unread", ArgType::U32, ArgPresence::Optional },
        { "url", ArgType::String, ArgPresence::Optional },
    };
    // online is false and pending is 0, so both present values equal the zero of their type and
    // must still come back as present, not as absent.
    auto read = read_command_args("x", specs, nlohmann::json::parse(R"({"online":false,"pending":0,"unread":null})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->boolean("online"), false);
    EXPECT_EQ(read->u32("pending"), 0u);
    // An explicit null for an optional key reads the same as leaving the key out.
    EXPECT_EQ(read->u32("unread"), std::nullopt);
    EXPECT_EQ(read->string("url"), std::nullopt);
}

} // namespace
} // namespace kv
