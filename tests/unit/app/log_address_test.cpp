// What the log shows of an address: scheme, host and path, never a secret.
#include "app/log_address.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

    TEST(LogAddress, SchemeHostAndPathOnly)
    {
        struct Case {
            const char* name;
            const char* address;
            const char* logged;
        } const cases[] = {
            { "plain page", "https://ops.korvane.test/operator/flights", "https://ops.korvane.test/operator/flights" },
            { "query and fragment dropped", "https://ops.korvane.test/operator?session=abc#k=1",
                "https://ops.korvane.test/operator" },
            { "port kept", "https://127.0.0.1:8443/operator?x=1", "https://127.0.0.1:8443/operator" },
            { "user and password dropped", "https://me:secret@ops.korvane.test/operator",
                "https://ops.korvane.test/operator" },
            { "sign-in link token", "https://ops.korvane.test/auth/link/AbCdEfGh12345678?next=%2Foperator",
                "https://ops.korvane.test/auth/link/…" },
            { "sign-in link token with more path", "https://ops.korvane.test/auth/link/AbCdEfGh12345678/x",
                "https://ops.korvane.test/auth/link/…" },
            { "sign-in link token behind the language", "https://ops.korvane.test/en/auth/link/AbCdEfGh12345678",
                "https://ops.korvane.test/en/auth/link/…" },
            { "the link path alone has no token", "https://ops.korvane.test/auth/link/",
                "https://ops.korvane.test/auth/link/" },
            { "other sign-in paths stay", "https://ops.korvane.test/auth/linked",
                "https://ops.korvane.test/auth/linked" },
            { "built-in page without its token", "kvops-app://app.kvops.invalid/index.html?id=0123abcd",
                "kvops-app://app.kvops.invalid/index.html" },
            { "mail address", "mailto:ops@korvane.example?subject=x", "mailto:…" },
            { "data address", "data:text/csv,secret;report", "data:…" },
            { "blob address", "blob:https://ops.korvane.test/0b6c1a2e", "blob:…" },
            { "blank page", "about:blank", "about:blank" },
            { "file", "file:///home/op/report.csv?x", "file:///home/op/report.csv" },
            { "not an address", "::", "(no address)" },
            { "empty", "", "(no address)" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(address_for_log(std::string_view(c.address)), c.logged) << c.name;
    }

} // namespace
} // namespace kv
