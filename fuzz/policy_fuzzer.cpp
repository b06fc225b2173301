// libFuzzer target for the administrators' policy file: the input is the
// file's text. Whatever it holds, reading it must not crash, a text that is
// read gives the same policy again, every key it skips is named, and what
// the policy takes is within its range (an https mirror, sign-in hosts that
// read back as themselves, minutes not below zero).
#include "app/policy.hpp"
#include "fuzz_check.hpp"
#include "url/url.hpp"

namespace {

using kv::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text = kv::fuzz::as_text(data, size);
    auto parsed = kv::parse_policy(text);
    if (!parsed) {
        check(!parsed.error().message.empty(), "a text that is no policy says why");
        return 0;
    }
    auto again = kv::parse_policy(text);
    check(again && again->policy == parsed->policy && again->skipped == parsed->skipped, "reading is repeatable");
    for (const std::string& line : parsed->skipped)
        check(line.starts_with("\""), "a skipped line names its key");
    const kv::Policy& policy = parsed->policy;
    if (policy.update_manifest) {
        auto url = kv::url::Url::parse(*policy.update_manifest);
        check(url && url->scheme() == "https" && !url->hostname().empty(), "the mirror is an https address");
    }
    for (const std::string& host : policy.signin_hosts)
        check(kv::normalized_signin_host(host) == host, "a sign-in host reads back as itself");
    if (policy.reload_after_sleep_minutes)
        check(*policy.reload_after_sleep_minutes >= 0, "minutes are not below zero");
    return 0;
}
