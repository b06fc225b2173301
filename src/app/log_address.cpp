// How an address appears in the program's log.
#include "app/log_address.hpp"

#include <array>

namespace kv {
namespace {

    // Paths whose next segment is a sign-in link's token, with or without the
    // language prefix.
    constexpr std::array<std::string_view, 2> token_paths { "/auth/link/", "/en/auth/link/" };

    std::string path_for_log(std::string path)
    {
        for (std::string_view prefix : token_paths) {
            if (path.starts_with(prefix) && path.size() > prefix.size())
                return std::string(prefix) + "…";
        }
        return path;
    }

} // namespace

std::string address_for_log(const url::Url& address)
{
    if (!address.has_host()) {
        if (address.scheme() == "about")
            return "about:" + address.pathname();
        return address.scheme() + ":…";
    }
    return address.scheme() + "://" + address.host() + path_for_log(address.pathname());
}

std::string address_for_log(std::string_view address)
{
    auto parsed = url::Url::parse(address);
    return parsed ? address_for_log(*parsed) : std::string("(no address)");
}

} // namespace kv
