// kvops-probe acl: the access rule's answer for a top-level document of the
// main window at an address, against the built-in portal origin.
#include "probe.hpp"

#include "app/config.hpp"
#include "app/start_context.hpp"
#include "bridge/access_rule.hpp"
#include "webext/bridge_protocol.hpp"

#include <cstdio>

namespace {

int acl_command(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2) {
        std::fputs("usage: kvops-probe acl URL [COMMAND]\n", stderr);
        return 2;
    }
    auto context = kv::make_start_context(kv::builtin_config().portal_url, {});
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        return 2;
    }
    const std::string command = args.size() == 2 ? args[1] : "desktop_info";
    kv::PageCaller caller { "main", args[0], args[0] };
    if (kv::check_page_call(caller, command, context->portal_origin) == kv::AccessVerdict::Allowed) {
        std::puts("allowed");
        return 0;
    }
    std::puts(kv::bridge_protocol::refused_call_text(command).c_str());
    return 1;
}

const kv::probe::Registration registration {
    "acl", "URL [COMMAND]  \"allowed\", or the refusal text (exit 1) for COMMAND (default desktop_info)",
    acl_command};

} // namespace
