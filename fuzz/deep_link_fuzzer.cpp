// libFuzzer target for the deep-link handler: the input is a link another
// program hands over. Whatever it holds, the address it loads must stay on
// the portal origin, in the operator area (or the sign-in address with a
// valid link token and an operator-area "next"), also when it comes as a
// later start's argument.
#include "app/config.hpp"
#include "links/deep_link_handler.hpp"
#include "links/deep_links.hpp"
#include "fuzz_check.hpp"
#include "url/url.hpp"

namespace {

using kv::fuzz::check;

const kv::url::Url& portal_origin()
{
    static const kv::url::Url origin = kv::url::Url::parse(kv::builtin_config().portal_url)->with_root_path();
    return origin;
}

void check_target(const std::string& target)
{
    auto url = kv::url::Url::parse(target);
    check(url.has_value(), "a link target is an absolute URL");
    check(url->origin() == portal_origin().origin(), "a link target stays on the portal origin");
    check(url->username().empty() && url->password().empty(), "a link target carries no credentials");
    const std::string path = url->pathname();
    constexpr std::string_view auth_path = "/auth/link/";
    if (path.starts_with(auth_path)) {
        check(kv::is_valid_link_token(std::string_view(path).substr(auth_path.size())), "a sign-in link has a valid token");
        auto next = kv::url::form_first(kv::url::form_urlencoded_parse(url->query().value_or("")), "next");
        check(next.has_value(), "a sign-in link names where to go next");
        auto resolved = kv::url::Url::parse(*next, &portal_origin());
        check(kv::passes_deep_link_path_rule(*next) && resolved && kv::passes_deep_link_path_rule(resolved->pathname()),
            "the next address of a sign-in link is in the operator area");
        return;
    }
    check(kv::passes_deep_link_path_rule(path), "an opened page is in the operator area");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input = kv::fuzz::as_text(data, size);
    if (auto target = kv::deep_link_target(portal_origin(), input))
        check_target(*target);

    // Also as a path parameter of an open link, so the path rule meets raw text.
    const std::string open_link = "korvane-ops://open?"
        + kv::url::form_urlencoded_serialize({ { "path", std::string(input) } });
    if (auto target = kv::deep_link_target(portal_origin(), open_link))
        check_target(*target);

    for (auto const& link : kv::second_start_links({ "korvane-ops", std::string(input) }, "korvane-ops")) {
        check(link.scheme() == "korvane-ops", "a later start's link is of the scheme");
        if (auto target = kv::deep_link_target(portal_origin(), link))
            check_target(*target);
    }
    return 0;
}
