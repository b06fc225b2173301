// The URL Standard's host parser: domains, IPv4 in all numeric spellings,
// bracketed IPv6 and opaque hosts. Internal to kv_url.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::url::detail {

enum class HostKind { Special, Opaque };

// Parses a host and returns its serialization, or nullopt on failure.
std::optional<std::string> parse_host(std::u32string_view input, HostKind kind);

bool is_forbidden_host_code_point(char32_t c);
bool is_forbidden_domain_code_point(char32_t c);

} // namespace kv::url::detail
