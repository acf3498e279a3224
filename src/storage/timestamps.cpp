/*
 * Converts between Unix milliseconds and RFC 3339 text, and measures the age of a stored
 * timestamp. Both directions go through a day count from 1970-01-01: formatting splits the
 * milliseconds into day and time of day, while parsing reads the text strictly from left to right
 * and joins the parts into nanoseconds. Text that breaks the format gives an empty optional, which
 * the age calculation passes on.
 */
#include "storage/timestamps.h"

#include <cstdio>

namespace pw {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;
// 128 bits because the nanoseconds of a four-digit year can pass the 64-bit range; year 9999 needs
// about 2.5e20.
constexpr __int128 kNanosPerSecond = 1'000'000'000;

// Rounds down where C++ division rounds toward zero, so moments before 1970 fall in the right day:
// -1 ms gives day -1, not 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // For m > 2 the -3 turns into a large unsigned value and the sum wraps back to m - 3, so March
    // is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 is the distance from 0000-03-01 to
    // 1970-01-01. That date has era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Inverse of days_from_civil, with the same March-based years. Day 0 gives era 4, yoe 369, doy 306
// and mp 10, hence January 1; the final (m <= 2) lifts 1969 to 1970.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; the parser checks the month first.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor over text it does not own. A read that fails leaves the position alone, and at_ never
// passes the end, so the subtraction in digits() can't wrap.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly n digits.
    std::optional<unsigned> digits(std::size_t n) {
        if (text_.size() - at_ < n) return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        at_ += n;
        return value;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool take_any(std::string_view set) {
        if (at_ < text_.size() && set.find(text_[at_]) != std::string_view::npos) {
            ++at_;
            return true;
        }
        return false;
    }
    bool is_digit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
    // NUL stands for the end but could also be a real character, so callers still have to take it
    // to be sure.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool done() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::string format_timestamp(std::int64_t unix_millis) {
    const std::int64_t day = floor_div(unix_millis, kMillisPerDay);
    // Never negative, thanks to the floor: -1 ms becomes 86399999 within day -1 and prints as
    // 1969-12-31T23:59:59.999Z.
    const std::int64_t in_day = unix_millis - day * kMillisPerDay;
    const Civil date = civil_from_days(day);
    char out[64];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<long long>(in_day / 3'600'000),
                  static_cast<long long>(in_day / 60'000 % 60), static_cast<long long>(in_day / 1000 % 60),
                  static_cast<long long>(in_day % 1000));
    return out;
}

std::string now_timestamp(const Clock& clock) { return format_timestamp(clock.unix_millis()); }

std::optional<__int128> parse_rfc3339_nanos(std::string_view text) {
    Reader r(text);
    const auto year = r.digits(4);
    if (!year || !r.take('-')) return std::nullopt;
    const auto month = r.digits(2);
    if (!month || *month < 1 || *month > 12 || !r.take('-')) return std::nullopt;
    const auto day = r.digits(2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (!r.take_any("Tt ")) return std::nullopt;
    const auto hour = r.digits(2);
    if (!hour || *hour > 23 || !r.take(':')) return std::nullopt;
    const auto minute = r.digits(2);
    if (!minute || *minute > 59 || !r.take(':')) return std::nullopt;
    const auto second = r.digits(2);
    if (!second || *second > 60) return std::nullopt;  // 60: a leap second
    __int128 nanos = 0;
    if (r.take('.')) {
        // A point must be followed by at least one digit.
        if (!r.is_digit()) return std::nullopt;
        __int128 scale = kNanosPerSecond;
        while (r.is_digit()) {
            const unsigned digit = *r.digits(1);
            // Dividing first gives the first digit a weight of 100,000,000 ns, so ".5" adds
            // 500,000,000.
            scale /= 10;  // digits past the ninth no longer count
            nanos += digit * scale;
        }
    }
    std::int64_t offset_seconds = 0;
    if (!r.take_any("Zz")) {
        // Read before take_any moves past it, as the sign is needed once the offset's digits are
        // known.
        const char sign = r.peek();
        if (!r.take_any("+-")) return std::nullopt;
        const auto off_hour = r.digits(2);
        if (!off_hour || *off_hour > 23 || !r.take(':')) return std::nullopt;
        const auto off_minute = r.digits(2);
        if (!off_minute || *off_minute > 59) return std::nullopt;
        offset_seconds = static_cast<std::int64_t>(*off_hour * 3600 + *off_minute * 60) * (sign == '-' ? -1 : 1);
    }
    if (!r.done()) return std::nullopt;
    // The offset is subtracted to reach UTC: 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0. A
    // second of 60 simply counts on into the next minute.
    const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86'400 +
                                 static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second) - offset_seconds;
    return seconds * kNanosPerSecond + nanos;
}

std::optional<std::int64_t> whole_seconds_since(std::string_view stored, std::int64_t now_unix_millis) {
    const auto then = parse_rfc3339_nanos(stored);
    if (!then) return std::nullopt;
    // Widened before multiplying, so a large millisecond value can't overflow 64 bits.
    const __int128 now = static_cast<__int128>(now_unix_millis) * 1'000'000;
    // A stored time in the future gives a negative result, and 1.5 seconds ahead gives -1.
    return static_cast<std::int64_t>((now - *then) / kNanosPerSecond);  // C++ division truncates toward zero
}

}  // namespace pw
