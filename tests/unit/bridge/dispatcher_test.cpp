// The bridge's entry for a page call, in its order: the access rule first
// (whatever the arguments), then the arguments, then the command table and
// its handler; every call is settled exactly once.
#include "bridge/dispatcher.hpp"

#include "app/shell_state.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Both page addresses carry this value in every call that is meant to pass the access rule.
constexpr const char* operator_page = "https://www.korvane.example/operator";

struct Settled {
    int attempts = 0;
    bool ok = false;
    std::string error;
};

// Runs one page call through handle_page_call and reads the responder's attempt count only after
// it returns. A call that settled later than that would show zero attempts and fail every test
// here.
Settled call(App& app, const PageCall& page_call)
{
    Settled settled;
    // The value passed to the callback is ignored; these tests look only at success and the error
    // text.
    Responder responder([&](bool ok, const nlohmann::ordered_json&, const std::string& error) {
        settled.ok = ok;
        settled.error = error;
    });
    handle_page_call(app, page_call, responder);
    settled.attempts = responder.settle_attempts();
    return settled;
}

TEST(PageCall, TheAccessRuleComesBeforeTheArguments)
{
    struct Case {
        const char* name;
        PageCall call;
        const char* error; // null: fulfilled
    };
    // Three rows give arguments that cannot be read (a page fault, a lone brace) or an unknown
    // command, yet the access rule's text comes back. With only the first address on another page
    // the call is still refused, and a window labelled popup is refused even on the operator page.
    const Case cases[] = {
        { "an operator page calls", { "main", operator_page, operator_page, "desktop_info", "", "" }, nullptr },
        { "another page, arguments the page could not write",
            { "main", "https://www.korvane.example/admin", "https://www.korvane.example/admin", "desktop_badge", "",
                "JSON.stringify cannot serialize BigInt." },
            "Command desktop_badge not allowed by ACL" },
        { "the view moved on to another page",
            { "main", "https://www.korvane.example/admin", operator_page, "desktop_info", "", "" },
            "Command desktop_info not allowed by ACL" },
        { "a pop-up", { "popup", operator_page, operator_page, "desktop_info", "", "" },
            "Command desktop_info not allowed by ACL" },
        { "no such command, broken arguments", { "main", operator_page, operator_page, "desktop_reboot", "{", "" },
            "Command desktop_reboot not allowed by ACL" },
        { "allowed, then the page's fault", { "main", operator_page, operator_page, "desktop_badge", "", "cycle" },
            "invalid args for command `desktop_badge`: cycle" },
        { "allowed, then a missing key", { "main", operator_page, operator_page, "desktop_badge", "{}", "" },
            "command desktop_badge missing required key count" },
    };
    for (auto const& c : cases) {
        fake::FakePlatform platform;
        auto app = platform.make_app();
        auto settled = call(*app, c.call);
        EXPECT_EQ(settled.attempts, 1) << c.name;
        // A null error in the row means the call must be fulfilled with an empty error text.
        EXPECT_EQ(settled.ok, c.error == nullptr) << c.name;
        EXPECT_EQ(settled.error, c.error ? c.error : "") << c.name;
    }
}

TEST(PageCall, WithoutThePortalOriginEveryCallIsRefused)
{
    fake::FakePlatform platform;
    // Building App straight from the platform skips make_app. The refusal of an operator-page call
    // shows that what make_app adds is needed for any call to pass the access rule.
    App app(platform.platform());
    auto settled = call(app, { "main", operator_page, operator_page, "desktop_info", "", "" });
    EXPECT_EQ(settled.attempts, 1);
    EXPECT_EQ(settled.error, "Command desktop_info not allowed by ACL");
}

} // namespace
} // namespace kv
