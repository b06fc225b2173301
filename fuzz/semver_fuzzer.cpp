// libFuzzer target for the semantic-version parser and its precedence order.
// The input holds up to three versions, one per line. Each one that parses
// must print back to a text that parses to the same version, and the order
// over them must be a total order (reflexive, antisymmetric, transitive).
#include "fuzz_check.hpp"
#include "updater/semver.hpp"

#include <vector>

namespace {

using kv::fuzz::check;
using kv::updater::SemVer;

bool same(const SemVer& a, const SemVer& b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release
        && a.build == b.build;
}

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input = kv::fuzz::as_text(data, size);
    std::vector<SemVer> versions;
    while (versions.size() < 3) {
        size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        (void)kv::updater::parse_semver(line);
        if (auto version = kv::updater::parse_version_text(line)) {
            auto again = kv::updater::parse_semver(version->text());
            check(again.has_value(), "the text of a parsed version parses");
            check(same(*again, *version), "the text of a parsed version parses to the same version");
            check(kv::updater::compare(*version, *again) == 0, "a version equals itself");
            versions.push_back(std::move(*version));
        }
        if (end == std::string_view::npos)
            break;
        input.remove_prefix(end + 1);
    }
    for (const SemVer& a : versions) {
        for (const SemVer& b : versions) {
            auto ab = kv::updater::compare(a, b);
            check(ab == reversed(kv::updater::compare(b, a)), "compare(a, b) is the reverse of compare(b, a)");
            // Not the converse: build numbers "01" and "1" rank alike.
            check(!same(a, b) || ab == 0, "the same versions compare equal");
            for (const SemVer& c : versions) {
                if (ab <= 0 && kv::updater::compare(b, c) <= 0)
                    check(kv::updater::compare(a, c) <= 0, "the order is transitive");
            }
        }
    }
    return 0;
}
