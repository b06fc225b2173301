// kvops-probe url: what the URL parser makes of an input, as the URL API's
// getters would show it.
#include "probe.hpp"

#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

int url_command(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2) {
        std::fputs("usage: kvops-probe url INPUT [BASE]\n", stderr);
        return 2;
    }
    std::optional<kv::url::Url> base;
    if (args.size() == 2) {
        base = kv::url::Url::parse(args[1]);
    }
    std::optional<kv::url::Url> url;
    // A base that does not parse fails the whole parse, as in the URL API.
    if (args.size() == 1 || base) {
        url = kv::url::Url::parse(args[0], base ? &*base : nullptr);
    }
    nlohmann::ordered_json out;
    if (!url) {
        out["failure"] = true;
    } else {
        out["href"] = url->href();
        out["origin"] = url->origin();
        out["protocol"] = url->protocol();
        out["username"] = url->username();
        out["password"] = url->password();
        out["host"] = url->host();
        out["hostname"] = url->hostname();
        out["port"] = url->port() ? std::to_string(*url->port()) : std::string();
        out["pathname"] = url->pathname();
        out["search"] = url->search();
        out["hash"] = url->hash();
    }
    std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return url ? 0 : 1;
}

const kv::probe::Registration registration {
    "url", "INPUT [BASE]  parse a URL; prints its parts as JSON, or {\"failure\":true} (exit 1)", url_command};

} // namespace
