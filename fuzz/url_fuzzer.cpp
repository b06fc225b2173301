// libFuzzer target for the URL parser and the form-urlencoded codec. Besides
// memory errors (ASan/UBSan) it checks that a parsed URL's serialization
// parses back to the same URL, and that form pairs survive a round trip.
#include "url/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void check_round_trip(const kv::url::Url& url)
{
    const std::string href = url.href();
    const std::optional<kv::url::Url> again = kv::url::Url::parse(href);
    check(again.has_value());
    check(again->href() == href);
    // Getters must not throw or read out of bounds on any parsed URL.
    (void)url.origin();
    (void)url.host();
    (void)url.with_root_path().href();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const std::optional<kv::url::Url> url = kv::url::Url::parse(input)) {
        check_round_trip(*url);
    }
    // Relative resolution against a special and a non-special base.
    static const std::optional<kv::url::Url> bases[] = {
        kv::url::Url::parse("https://user:pw@www.example.test:8443/a/b/c?q=1#f"),
        kv::url::Url::parse("file:///C:/dir/file"),
        kv::url::Url::parse("web+x://host/p/q"),
        kv::url::Url::parse("mailto:opaque@example.test"),
    };
    for (const std::optional<kv::url::Url>& base : bases) {
        if (const std::optional<kv::url::Url> url = kv::url::Url::parse(input, &*base)) {
            check_round_trip(*url);
        }
    }

    (void)kv::url::domain_to_ascii(input);

    const kv::url::FormPairs pairs = kv::url::form_urlencoded_parse(input);
    check(kv::url::form_urlencoded_parse(kv::url::form_urlencoded_serialize(pairs)) == pairs);
    return 0;
}
