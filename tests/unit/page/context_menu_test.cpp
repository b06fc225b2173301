// The right-click menu over the engine's proposed entries.
#include "page/context_menu.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using A = MenuAction;
// keep(i) keeps the engine's proposed entry at index i, and own(a) inserts one of the program's
// own entries; each choice sets exactly one of the two.
constexpr MenuChoice keep(size_t index) { return { index, std::nullopt }; }
constexpr MenuChoice own(OwnMenuAction action) { return { std::nullopt, action }; }
const MenuChoice open_in_browser = own(OwnMenuAction::OpenLinkInBrowser);
const MenuChoice copy_address = own(OwnMenuAction::CopyLinkAddress);

// Kept entries are named by their index in the proposal, in its order, and the two own link
// entries go right after the first kept link entry.
TEST(ContextMenu, FilterKeepsWhatWorksAndAddsTheLinkEntries)
{
    const char* link = "https://portal.example/operator/flights";
    const char* none = nullptr;
    struct Case {
        const char* name;
        std::vector<MenuAction> proposed;
        const char* link; // the link under the pointer, if any
        // Without developer extras InspectElement goes, and the separator before it, now trailing,
        // goes with it.
        bool developer_extras;
        // In the first case, index 1 (new window) and index 3 (engine copy) go, index 0 stays with
        // both own entries after it, then index 2: keep(0), own, own, keep(2).
        std::vector<MenuChoice> expected;
    } const cases[] = {
        { "link: new window and engine's copy go, own entries follow the first link entry",
            { A::OpenLink, A::OpenLinkInNewWindow, A::DownloadLink, A::CopyLinkAddress }, link, false,
            { keep(0), open_in_browser, copy_address, keep(2) } },
        { "link only offered in a new window",
            { A::OpenLinkInNewWindow, A::Separator, A::Other }, link, false,
            { open_in_browser, copy_address, keep(1), keep(2) } },
        { "image and frame entries that need a new window go",
            { A::OpenImageInNewWindow, A::Other, A::Separator, A::OpenFrameInNewWindow, A::OpenVideoInNewWindow,
                A::OpenAudioInNewWindow },
            none, false, { keep(1) } },
        { "editing entries stay as they are", { A::Other, A::Other, A::Separator, A::Other }, none, false,
            { keep(0), keep(1), keep(2), keep(3) } },
        { "inspector goes without developer extras", { A::Other, A::Separator, A::InspectElement },
            none, false, { keep(0) } },
        { "inspector stays with developer extras", { A::Other, A::Separator, A::InspectElement },
            none, true, { keep(0), keep(1), keep(2) } },
        { "separators never lead, double or trail",
            { A::Separator, A::OpenImageInNewWindow, A::Separator, A::Other, A::Separator, A::Separator,
                A::OpenFrameInNewWindow, A::Separator },
            none, false, { keep(3) } },
        { "link with a script address gets no own entries", { A::OpenLink, A::CopyLinkAddress },
            "javascript:alert(1)", false, { keep(0) } },
        { "link without any engine link entry: own entries first", { A::Other }, link, false,
            { open_in_browser, copy_address, keep(0) } },
        { "empty proposal", {}, none, false, {} },
    };
    // Each case gets a fresh context; link stays unset when the case has none, so no own entries
    // are added.
    for (auto const& c : cases) {
        MenuContext context;
        if (c.link)
            context.link = c.link;
        context.developer_extras = c.developer_extras;
        EXPECT_EQ(filter_context_menu(c.proposed, context), c.expected) << c.name;
    }
}

// Only http, https, mailto and tel links get a target, with a space in the path percent-encoded;
// any other scheme, built-in content or text that does not parse gives nothing.
TEST(ContextMenu, OnlyWebAndContactLinksGoToTheDesktop)
{
    struct Case {
        const char* link;
        std::optional<std::string> expected;
    } const cases[] = {
        { "https://portal.example/a b", "https://portal.example/a%20b" },
        { "http://localhost:8080/", "http://localhost:8080/" },
        { "mailto:ops@korvane.example", "mailto:ops@korvane.example" },
        { "tel:+49301234", "tel:+49301234" },
        { "javascript:alert(1)", std::nullopt },
        { "file:///etc/passwd", std::nullopt },
        { "kvops-app://app.kvops.invalid/index.html", std::nullopt },
        { "not a url", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(external_link_target(c.link), c.expected) << c.link;
}

} // namespace
} // namespace kv
