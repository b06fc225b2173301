// kvops-probe semver: compares two versions by the updater's precedence rule
// (leading "v"s removed); prints "<", "=" or ">".
#include "probe.hpp"

#include "updater/semver.hpp"

#include <cstdio>

namespace {

const kv::probe::Registration registration("semver", "A B", [](const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fputs("usage: kvops-probe semver A B\n", stderr);
        return 2;
    }
    auto a = kv::updater::parse_version_text(args[0]);
    auto b = kv::updater::parse_version_text(args[1]);
    for (auto* parsed : { &a, &b }) {
        if (!*parsed) {
            std::fprintf(stderr, "%s\n", parsed->error().message.c_str());
            return 2;
        }
    }
    auto order = kv::updater::compare(*a, *b);
    std::puts(order < 0 ? "<" : order > 0 ? ">" : "=");
    return 0;
});

} // namespace
