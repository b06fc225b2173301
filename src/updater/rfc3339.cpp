// RFC 3339 section 5.6: full-date "T" full-time, with "T" and "Z" also in lower case.
#include "updater/rfc3339.hpp"

namespace kv::updater {
namespace {

// Reader is a cursor over the text. Each method either consumes what it matched or leaves the
// position unchanged, so a failed read never skips input.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Reads exactly `count` digits.
    std::optional<int> digits(size_t count)
    {
        // A field that would run past the end fails before any character is read, so "2024-0"
        // fails the month without indexing past the text.
        if (m_pos + count > m_text.size())
            return std::nullopt;
        int value = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = m_text[m_pos + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // The position moves only once every character is a digit. "2a" therefore fails and
        // consumes nothing.
        m_pos += count;
        return value;
    }

    bool take(char expected)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == expected) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Only meaningful for an upper-case ASCII letter, whose lower case is found by offset: 'T'
    // also accepts 't', and 'Z' accepts 'z'.
    bool take_any_case(char upper) { return take(upper) || take(static_cast<char>(upper - 'A' + 'a')); }

    bool at_end() const { return m_pos == m_text.size(); }

    bool peek_digit() const { return m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The caller must already have checked that the month is 1..12, because the table is indexed
    // with month - 1.
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

} // namespace

// Fields are read left to right and the first problem found is returned. Date ranges are checked
// as each field is read, but the hour, minute and second ranges only after all three are parsed,
// so "25:00" with missing seconds reports the format, not the range.
std::optional<std::string> rfc3339_problem(std::string_view text)
{
    Reader reader(text);
    auto year = reader.digits(4);
    if (!year || !reader.take('-'))
        return "expected a four-digit year followed by \"-\"";
    auto month = reader.digits(2);
    if (!month || !reader.take('-'))
        return "expected a two-digit month followed by \"-\"";
    if (*month < 1 || *month > 12)
        return "the month is out of range";
    auto day = reader.digits(2);
    if (!day)
        return "expected a two-digit day";
    // The day limit depends on both year and month: "2023-02-29" fails (28 days), "2024-02-29"
    // passes.
    if (*day < 1 || *day > days_in_month(*year, *month))
        return "the day is out of range";
    if (!reader.take_any_case('T'))
        return "expected \"T\" between the date and the time";
    auto hour = reader.digits(2);
    if (!hour || !reader.take(':'))
        return "expected a two-digit hour followed by \":\"";
    auto minute = reader.digits(2);
    if (!minute || !reader.take(':'))
        return "expected a two-digit minute followed by \":\"";
    auto second = reader.digits(2);
    if (!second)
        return "expected two-digit seconds";
    // Range checks run only once seconds were parsed, so a malformed time reports its format
    // first.
    if (*hour > 23)
        return "the hour is out of range";
    if (*minute > 59)
        return "the minute is out of range";
    // 60 is a leap second.
    if (*second > 60)
        return "the second is out of range";
    if (reader.take('.')) {
        if (!reader.peek_digit())
            return "expected digits after the decimal point";
        // Any number of fraction digits is consumed and ignored. digits(1) cannot fail here
        // because peek_digit just saw a digit.
        while (reader.peek_digit())
            reader.digits(1);
    }
    if (!reader.take_any_case('Z')) {
        // A numeric offset needs a sign, then HH:MM. "+05:30" passes and "+0530" fails at the
        // colon.
        if (!reader.take('+') && !reader.take('-'))
            return "expected a time zone offset (\"Z\", \"+HH:MM\" or \"-HH:MM\")";
        auto offset_hour = reader.digits(2);
        if (!offset_hour || !reader.take(':'))
            return "expected a two-digit offset hour followed by \":\"";
        auto offset_minute = reader.digits(2);
        if (!offset_minute)
            return "expected a two-digit offset minute";
        // Offsets up to 23:59 either way are accepted.
        if (*offset_hour > 23 || *offset_minute > 59)
            return "the time zone offset is out of range";
    }
    // Trailing text such as a space after "Z" makes the whole value invalid.
    if (!reader.at_end())
        return "unexpected characters after the time zone offset";
    return std::nullopt;
}

} // namespace kv::updater
