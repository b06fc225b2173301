// A parser and serializer of the WHATWG URL Standard, and the
// application/x-www-form-urlencoded format. Pure C++; no exceptions escape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::url {

class Url {
public:
    // The basic URL parser with an optional base; nullopt is failure.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

    // Serializations as the URL Standard's API getters give them.
    std::string href() const;
    std::string origin() const; // "null" for opaque origins
    std::string protocol() const; // scheme followed by ":"
    const std::string& scheme() const { return m_scheme; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    std::string host() const; // hostname plus ":port" when a port is present
    std::string hostname() const; // serialized host, "" when the host is null
    std::optional<uint16_t> port() const { return m_port; }
    std::string pathname() const;
    std::string search() const; // "?query", or "" when the query is null or empty
    std::string hash() const; // "#fragment", or "" when null or empty

    bool has_host() const { return m_host.has_value(); }
    bool is_special() const;
    bool has_opaque_path() const { return m_opaque_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }
    // The default port of the scheme, when it is special and has one.
    static std::optional<uint16_t> default_port(std::string_view scheme);

    // Copy with the path set to "/" and the query and fragment removed.
    Url with_root_path() const;

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class Parser;
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host; // serialized host
    std::optional<uint16_t> m_port;
    std::vector<std::string> m_path; // segments; one element when opaque
    bool m_opaque_path = false;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// UTS 46 "domain to ASCII" as the URL Standard uses it (beStrict false).
std::optional<std::string> domain_to_ascii(std::string_view domain);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded: "+" reads as a blank, escapes decoded.
FormPairs form_urlencoded_parse(std::string_view input);
// Serializes with the form percent-encode set ("/" as "%2F", blank as "+").
std::string form_urlencoded_serialize(const FormPairs& pairs);
// The first value for a name, if any.
std::optional<std::string> form_first(const FormPairs& pairs, std::string_view name);

} // namespace kv::url
