// The basic URL parser: a state machine over the input's code points that
// fills a Url, resolving against an optional base. The states and the order
// of their branches are those of the URL Standard's basic URL parser.
#include "url/url.hpp"

#include "url/host_parser.hpp"
#include "url/text_coding.hpp"

namespace kv::url {

using detail::EncodeSet;

namespace {

// A value above any code point, returned by at() past the end, so states can test for the end of
// input like any other code point.
constexpr char32_t eof = 0xFFFFFFFF;

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Covers every C0 control and the space, each code point up to U+0020.
bool is_c0_or_space(char32_t c) { return c <= 0x20; }

// Exactly two code points, an ASCII letter then ':' or '|', so "c|" qualifies here while the
// normalized form below needs ':'.
bool is_windows_drive_letter(std::u32string_view s)
{
    return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && detail::is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::u32string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only ASCII letters are folded, which is enough for the "%2e" spellings below.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (detail::ascii_lower(static_cast<unsigned char>(a[i]))
            != detail::ascii_lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

// Any mix of '.' and "%2e" in either case counts, such as ".%2E" or "%2e.".
bool is_double_dot_segment(std::string_view s)
{
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.")
        || equals_ignoring_ascii_case(s, "%2e%2e");
}

} // namespace

class Parser {
public:
    // The base is only read; it must stay alive until run() returns.
    Parser(std::u32string input, const Url* base)
        : m_input(std::move(input))
        , m_base(base)
    {
    }

    std::optional<Url> run();

private:
    char32_t at(size_t i) const { return i < m_input.size() ? m_input[i] : eof; }
    // The code points after the current one.
    std::u32string_view remaining() const
    {
        // Empty when the current code point is the last one or the pointer is already past the
        // end.
        const size_t next = m_pointer + 1;
        return next < m_input.size() ? std::u32string_view(m_input).substr(next) : std::u32string_view();
    }
    std::u32string_view rest_from_pointer() const
    {
        return m_pointer < m_input.size() ? std::u32string_view(m_input).substr(m_pointer)
                                          : std::u32string_view();
    }
    // Follows the scheme stored so far, so its answer changes once a state sets m_url's scheme.
    bool special() const { return m_url.is_special(); }
    void shorten_path();
    // Steps back so that the next round reads the current code point again.
    void reconsume() { --m_pointer; }

    std::u32string m_input;
    const Url* m_base;
    Url m_url;
    State m_state = State::SchemeStart;
    std::u32string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
    size_t m_pointer = 0;
};

void Parser::shorten_path()
{
    // A lone normalized drive letter of a file URL is never removed.
    if (m_url.m_scheme == "file" && m_url.m_path.size() == 1
        && is_normalized_windows_drive_letter(m_url.m_path[0])) {
        return;
    }
    if (!m_url.m_path.empty()) {
        m_url.m_path.pop_back();
    }
}

// Each round reads the code point at the pointer and hands it to the current state; a state that
// must see the same code point again calls reconsume(), and the end-of-input value is handled once
// more in the state it leads to.
std::optional<Url> Parser::run()
{
    // The pointer is unsigned; stepping back from 0 wraps and the loop's
    // increment brings it back to 0.
    for (;; ++m_pointer) {
        const char32_t c = at(m_pointer);
        switch (m_state) {
        case State::SchemeStart:
            if (detail::is_ascii_alpha(c)) {
                m_buffer.push_back(detail::ascii_lower(c));
                m_state = State::Scheme;
            } else {
                m_state = State::NoScheme;
                reconsume();
            }
            break;

        case State::Scheme:
            if (detail::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                m_buffer.push_back(detail::ascii_lower(c));
            } else if (c == ':') {
                m_url.m_scheme = detail::utf8_encode(m_buffer);
                m_buffer.clear();
                if (m_url.m_scheme == "file") {
                    m_state = State::File;
                } else if (special() && m_base != nullptr && m_base->m_scheme == m_url.m_scheme) {
                    m_state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    m_state = State::SpecialAuthoritySlashes;
                } else if (remaining().starts_with(U"/")) {
                    m_state = State::PathOrAuthority;
                    ++m_pointer;
                } else {
                    // Anything else, such as "mailto:a", gets a single path string that OpaquePath
                    // appends to.
                    m_url.m_opaque_path = true;
                    m_url.m_path.assign(1, std::string());
                    m_state = State::OpaquePath;
                }
            } else {
                // Not a scheme after all: start over without one.
                m_buffer.clear();
                m_state = State::NoScheme;
                // Setting the pointer to the largest value makes the loop's increment wrap it to
                // 0, so the whole input is read again in NoScheme, as for "a/b" against a base.
                m_pointer = static_cast<size_t>(-1);
            }
            break;

        case State::NoScheme:
            // Without a base nothing can be resolved; a base with an opaque path only accepts a
            // fragment, so "#x" against "mailto:a" works and "x" fails.
            if (m_base == nullptr || (m_base->m_opaque_path && c != '#')) {
                return std::nullopt;
            }
            if (m_base->m_opaque_path && c == '#') {
                m_url.m_scheme = m_base->m_scheme;
                m_url.m_path = m_base->m_path;
                m_url.m_opaque_path = true;
                m_url.m_query = m_base->m_query;
                m_url.m_fragment = std::string();
                m_state = State::Fragment;
            } else if (m_base->m_scheme != "file") {
                m_state = State::Relative;
                reconsume();
            } else {
                m_state = State::File;
                reconsume();
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining().starts_with(U"/")) {
                m_state = State::SpecialAuthorityIgnoreSlashes;
                ++m_pointer;
            } else {
                m_state = State::Relative;
                reconsume();
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                m_state = State::Authority;
            } else {
                m_state = State::Path;
                reconsume();
            }
            break;

        case State::Relative:
            // The scheme is taken first so that special() below answers for the base's scheme.
            m_url.m_scheme = m_base->m_scheme;
            if (c == '/' || (special() && c == '\\')) {
                m_state = State::RelativeSlash;
            } else {
                m_url.m_username = m_base->m_username;
                m_url.m_password = m_base->m_password;
                m_url.m_host = m_base->m_host;
                m_url.m_port = m_base->m_port;
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (c == '?') {
                    m_url.m_query = std::string();
                    m_state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string();
                    m_state = State::Fragment;
                } else if (c != eof) {
                    m_url.m_query.reset();
                    shorten_path();
                    m_state = State::Path;
                    reconsume();
                }
            }
            break;

        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                m_state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                m_state = State::Authority;
            } else {
                m_url.m_username = m_base->m_username;
                m_url.m_password = m_base->m_password;
                m_url.m_host = m_base->m_host;
                m_url.m_port = m_base->m_port;
                m_state = State::Path;
                reconsume();
            }
            break;

        case State::SpecialAuthoritySlashes:
            m_state = State::SpecialAuthorityIgnoreSlashes;
            // The two slashes are optional: "http:example.com" reaches Authority through the
            // reconsume branch.
            if (c == '/' && remaining().starts_with(U"/")) {
                ++m_pointer;
            } else {
                reconsume();
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                m_state = State::Authority;
                reconsume();
            }
            break;

        case State::Authority:
            // Each '@' flushes the buffer into the credentials, so only text after the last '@'
            // remains for the host; the first ':' ever seen switches from username to password for
            // all later text.
            if (c == '@') {
                // A second "@" belongs to the credentials.
                if (m_at_sign_seen) {
                    // The earlier '@' is kept as the text "%40" in front of the new credentials,
                    // as in "a@b@h" giving username "a%40b".
                    m_buffer.insert(0, U"%40");
                }
                m_at_sign_seen = true;
                for (char32_t code_point : m_buffer) {
                    if (code_point == ':' && !m_password_token_seen) {
                        m_password_token_seen = true;
                        continue;
                    }
                    std::string& target = m_password_token_seen ? m_url.m_password : m_url.m_username;
                    detail::append_percent_encoded(target, code_point, EncodeSet::Userinfo);
                }
                m_buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (m_at_sign_seen && m_buffer.empty()) {
                    return std::nullopt;
                }
                // Read the buffered text again as the host.
                m_pointer -= m_buffer.size() + 1;
                m_buffer.clear();
                m_state = State::Host;
            } else {
                m_buffer.push_back(c);
            }
            break;

        case State::Host:
            // Inside brackets a ':' belongs to the IPv6 address, as in "[::1]:8080".
            if (c == ':' && !m_inside_brackets) {
                if (m_buffer.empty()) {
                    return std::nullopt;
                }
                std::optional<std::string> host = detail::parse_host(
                    m_buffer, special() ? detail::HostKind::Special : detail::HostKind::Opaque);
                if (!host) {
                    return std::nullopt;
                }
                m_url.m_host = std::move(host);
                m_buffer.clear();
                m_state = State::Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                // Stepping back first lets PathStart see the delimiter that ended the host.
                reconsume();
                if (special() && m_buffer.empty()) {
                    return std::nullopt;
                }
                std::optional<std::string> host = detail::parse_host(
                    m_buffer, special() ? detail::HostKind::Special : detail::HostKind::Opaque);
                if (!host) {
                    return std::nullopt;
                }
                m_url.m_host = std::move(host);
                m_buffer.clear();
                m_state = State::PathStart;
            } else {
                if (c == '[') {
                    m_inside_brackets = true;
                } else if (c == ']') {
                    m_inside_brackets = false;
                }
                m_buffer.push_back(c);
            }
            break;

        case State::Port:
            if (detail::is_ascii_digit(c)) {
                m_buffer.push_back(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (!m_buffer.empty()) {
                    // Checking after each digit keeps the value in range: "65536" fails, and
                    // leading zeros such as "0080" read as 80.
                    uint32_t port = 0;
                    for (char32_t digit : m_buffer) {
                        port = port * 10 + (digit - '0');
                        if (port > 65535) {
                            return std::nullopt;
                        }
                    }
                    const std::optional<uint16_t> default_port = Url::default_port(m_url.m_scheme);
                    if (default_port && *default_port == port) {
                        m_url.m_port.reset();
                    } else {
                        m_url.m_port = static_cast<uint16_t>(port);
                    }
                    m_buffer.clear();
                }
                m_state = State::PathStart;
                reconsume();
            } else {
                // Any other code point, as in "h:8a", fails the whole parse.
                return std::nullopt;
            }
            break;

        case State::File:
            m_url.m_scheme = "file";
            // File URLs always have a host, empty unless set later.
            m_url.m_host = std::string();
            if (c == '/' || c == '\\') {
                m_state = State::FileSlash;
            } else if (m_base != nullptr && m_base->m_scheme == "file") {
                m_url.m_host = m_base->m_host;
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (c == '?') {
                    m_url.m_query = std::string();
                    m_state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string();
                    m_state = State::Fragment;
                } else if (c != eof) {
                    m_url.m_query.reset();
                    // A path starting with a drive letter, as "C:/x" against a file base, replaces
                    // the base path instead of extending it.
                    if (!starts_with_windows_drive_letter(rest_from_pointer())) {
                        shorten_path();
                    } else {
                        m_url.m_path.clear();
                    }
                    m_state = State::Path;
                    reconsume();
                }
            } else {
                m_state = State::Path;
                reconsume();
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                m_state = State::FileHost;
            } else {
                if (m_base != nullptr && m_base->m_scheme == "file") {
                    m_url.m_host = m_base->m_host;
                    if (!starts_with_windows_drive_letter(rest_from_pointer()) && !m_base->m_path.empty()
                        && is_normalized_windows_drive_letter(m_base->m_path[0])) {
                        m_url.m_path.push_back(m_base->m_path[0]);
                    }
                }
                m_state = State::Path;
                reconsume();
            }
            break;

        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                reconsume();
                if (is_windows_drive_letter(m_buffer)) {
                    // The drive letter quirk: the buffer becomes the first path segment.
                    m_state = State::Path;
                } else if (m_buffer.empty()) {
                    m_url.m_host = std::string();
                    m_state = State::PathStart;
                } else {
                    std::optional<std::string> host = detail::parse_host(m_buffer, detail::HostKind::Special);
                    if (!host) {
                        return std::nullopt;
                    }
                    // The host "localhost" is written as the empty host.
                    if (*host == "localhost") {
                        host->clear();
                    }
                    m_url.m_host = std::move(host);
                    m_buffer.clear();
                    m_state = State::PathStart;
                }
            } else {
                m_buffer.push_back(c);
            }
            break;

        case State::PathStart:
            // For special URLs a leading '/' or '\' is consumed here, and the path starts anyway
            // when it is absent.
            if (special()) {
                m_state = State::Path;
                if (c != '/' && c != '\\') {
                    reconsume();
                }
            } else if (c == '?') {
                m_url.m_query = std::string();
                m_state = State::Query;
            } else if (c == '#') {
                m_url.m_fragment = std::string();
                m_state = State::Fragment;
            } else if (c != eof) {
                m_state = State::Path;
                if (c != '/') {
                    reconsume();
                }
            }
            break;

        case State::Path: {
            // A backslash separates segments only in special URLs.
            const bool slash = c == '/' || (special() && c == '\\');
            if (c == eof || slash || c == '?' || c == '#') {
                const std::string segment = detail::utf8_encode(m_buffer);
                // When ".." is not followed by a slash an empty segment is added, so "/a/b/.."
                // serializes as "/a/".
                if (is_double_dot_segment(segment)) {
                    shorten_path();
                    if (!slash) {
                        m_url.m_path.emplace_back();
                    }
                } else if (is_single_dot_segment(segment)) {
                    if (!slash) {
                        m_url.m_path.emplace_back();
                    }
                } else {
                    std::string item = segment;
                    // Only the first segment of a file URL is normalized, so "C|" becomes "C:".
                    if (m_url.m_scheme == "file" && m_url.m_path.empty()
                        && is_windows_drive_letter(m_buffer)) {
                        item[1] = ':';
                    }
                    m_url.m_path.push_back(std::move(item));
                }
                m_buffer.clear();
                if (c == '?') {
                    m_url.m_query = std::string();
                    m_state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string();
                    m_state = State::Fragment;
                }
            } else {
                // The buffer holds already-encoded text; keep it as code points.
                std::string encoded;
                // Code points are encoded as they arrive, so the segment checks above compare
                // encoded text, which is why the "%2e" spellings are accepted there.
                detail::append_percent_encoded(encoded, c, EncodeSet::Path);
                for (char byte : encoded) {
                    m_buffer.push_back(static_cast<unsigned char>(byte));
                }
            }
            break;
        }

        case State::OpaquePath:
            if (c == '?') {
                m_url.m_query = std::string();
                m_state = State::Query;
            } else if (c == '#') {
                m_url.m_fragment = std::string();
                m_state = State::Fragment;
            } else if (c == ' ') {
                // A blank right before the query or fragment is escaped so
                // that it survives their removal.
                const std::u32string_view rest = remaining();
                // For "mailto:a ?x" the path becomes "a%20" and the query "x".
                if (rest.starts_with(U"?") || rest.starts_with(U"#")) {
                    m_url.m_path[0] += "%20";
                } else {
                    m_url.m_path[0] += ' ';
                }
            } else if (c != eof) {
                // Other code points are appended encoded with the C0 control set; the end of input
                // adds nothing.
                detail::append_percent_encoded(m_url.m_path[0], c, EncodeSet::C0Control);
            }
            break;

        case State::Query:
            // The query is encoded as a whole when it ends; special schemes use their own encode
            // set, and the query string was set to empty on entering this state, so it exists
            // here.
            if (c == '#' || c == eof) {
                *m_url.m_query += detail::percent_encode(
                    m_buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                m_buffer.clear();
                if (c == '#') {
                    m_url.m_fragment = std::string();
                    m_state = State::Fragment;
                }
            } else {
                m_buffer.push_back(c);
            }
            break;

        case State::Fragment:
            if (c != eof) {
                // Fragment code points are encoded one at a time, up to the end of input.
                detail::append_percent_encoded(*m_url.m_fragment, c, EncodeSet::Fragment);
            }
            break;
        }
        // A pointer stepped back before the start (wrapped) is not at the end.
        if (m_pointer != static_cast<size_t>(-1) && m_pointer >= m_input.size()) {
            break;
        }
    }
    // Reached only after the end of input has been handled.
    return std::move(m_url);
}

std::optional<Url> Url::parse(std::string_view input, const Url* base)
{
    std::u32string code_points = detail::utf8_decode(input);
    // Leading and trailing C0 controls and blanks are dropped; tabs and
    // newlines anywhere are removed.
    size_t begin = 0;
    size_t end = code_points.size();
    while (begin < end && is_c0_or_space(code_points[begin])) {
        ++begin;
    }
    while (end > begin && is_c0_or_space(code_points[end - 1])) {
        --end;
    }
    std::u32string cleaned;
    cleaned.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        const char32_t c = code_points[i];
        if (c != '\t' && c != '\n' && c != '\r') {
            cleaned.push_back(c);
        }
    }
    // The parser owns the cleaned input; the base is only read during run().
    return Parser(std::move(cleaned), base).run();
}

} // namespace kv::url
