// Checks inside fuzz targets: a broken property aborts with its description,
// which libFuzzer then records as a crash with the input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kv::fuzz {

inline void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

inline std::string_view as_text(const uint8_t* data, size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

} // namespace kv::fuzz
