// Evaluates the access rule's tables for one page call.
#include "bridge/access_rule.hpp"

#include "bridge/dispatcher.hpp"

#include <algorithm>

namespace kv {
namespace {

bool is_operator_path(std::string_view path)
{
    return std::any_of(access::operator_paths.begin(), access::operator_paths.end(), [&](std::string_view entry) {
        return entry.ends_with('/') ? path.starts_with(entry) : path == entry;
    });
}

} // namespace

bool is_bridge_document(const url::Url& document, const url::Url& portal_origin)
{
    // The built-in pages call no command: none of them is a bridge document.
    // Query and fragment do not matter; scheme, host and port must be the
    // portal origin's exactly (the parser already lower-cased and dropped
    // default ports).
    return document.scheme() == access::remote_scheme && portal_origin.scheme() == access::remote_scheme
        && document.has_host() && document.hostname() == portal_origin.hostname()
        && document.port() == portal_origin.port() && is_operator_path(document.pathname());
}

AccessVerdict check_page_call(const PageCaller& caller, std::string_view command, const url::Url& portal_origin)
{
    if (caller.window_label != access::window_label)
        return AccessVerdict::Refused;
    for (std::string_view address : { caller.document_committed_url, caller.view_committed_url }) {
        auto document = url::Url::parse(address);
        if (!document || !is_bridge_document(*document, portal_origin))
            return AccessVerdict::Refused;
    }
    // The shell grants no command of its own to pages, built-in content included.
    if (!is_page_command(command))
        return AccessVerdict::Refused;
    return AccessVerdict::Allowed;
}

} // namespace kv
