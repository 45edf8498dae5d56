// HTTP-date writing and parsing (RFC 7231 section 7.1.1.1).
#include "lib/net/http_date.h"

#include <array>
#include <cstdio>

#include "lib/text/ascii.h"

namespace inkfold::net {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_days;

// Sunday comes first because appendImfFixdate indexes this table with weekday::c_encoding(), where
// Sunday is 0. The parsers only match against it and drop the index.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongWeekdays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Counted from 0 while chrono counts months from 1: the writer subtracts 1, the parsers add 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over a date text; every step fails once anything is out of place.
class DateScanner {
 public:
  // Keeps a view, so the text must outlive the scanner.
  explicit DateScanner(std::string_view text) : rest_(text) {}

  bool Literal(std::string_view s) {
    // The failure sticks: later steps consume nothing, so callers may ignore each result and test
    // Done() once at the end.
    if (!ok_ || !rest_.starts_with(s)) return ok_ = false;
    rest_.remove_prefix(s.size());
    return true;
  }
  // Exactly `width` digits.
  int Digits(int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
      // Testing each character refuses signs and padding spaces, which a library number parser
      // might accept.
      if (!ok_ || rest_.empty() || rest_[0] < '0' || rest_[0] > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (rest_[0] - '0');
      rest_.remove_prefix(1);
    }
    return value;
  }
  // One name out of `names`; returns its index.
  template <std::size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    // The first match wins, which is enough as no name in a table is a prefix of another.
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (rest_.starts_with(names[i])) {
        rest_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    // The 0 returned here is also the index of the first name; only the scanner's state tells them
    // apart.
    ok_ = false;
    return 0;
  }
  bool Peek(char c) const { return ok_ && !rest_.empty() && rest_[0] == c; }
  bool Done() const { return ok_ && rest_.empty(); }
  bool ok() const { return ok_; }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

struct DateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void scanTime(DateScanner& s, DateParts& d) {
  d.hour = s.Digits(2);
  s.Literal(":");
  d.minute = s.Digits(2);
  s.Literal(":");
  d.second = s.Digits(2);
}

std::optional<HttpTime> toTime(const DateParts& d) {
  // Two digits can reach 99, so the ranges are checked here. Second 60 is refused too.
  if (d.hour > 23 || d.minute > 59 || d.second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(d.year),
                                         std::chrono::month(static_cast<unsigned>(d.month)),
                                         std::chrono::day(static_cast<unsigned>(d.day))};
  // Must come before the sys_days conversion, which would roll a day such as 31 April over to 1
  // May.
  if (!date.ok()) return std::nullopt;
  return HttpTime(sys_days(date) + std::chrono::hours(d.hour) + std::chrono::minutes(d.minute) +
                  seconds(d.second));
}

// The day-first forms: "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate) and
// "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 850, where two-digit years below 69
// are 20xx).
std::optional<HttpTime> parseDayFirst(std::string_view text,
                                      const std::array<std::string_view, 7>& day_names,
                                      std::string_view separator, int year_digits) {
  DateScanner s(text);
  DateParts d;
  // Only the spelling counts: the weekday is not compared with the date.
  s.Name(day_names);
  s.Literal(", ");
  d.day = s.Digits(2);
  s.Literal(separator);
  d.month = s.Name(kMonths) + 1;
  s.Literal(separator);
  d.year = s.Digits(year_digits);
  // 94 becomes 1994, 68 becomes 2068 and 69 becomes 1969.
  if (year_digits == 2) d.year += d.year < 69 ? 2000 : 1900;
  s.Literal(" ");
  scanTime(s, d);
  s.Literal(" GMT");
  // Fails on any earlier misstep and also on text left over after the zone.
  if (!s.Done()) return std::nullopt;
  return toTime(d);
}

// "Sun Nov  6 08:49:37 1994"; the day may also be "06".
std::optional<HttpTime> parseAsctime(std::string_view text) {
  DateScanner s(text);
  DateParts d;
  s.Name(kWeekdays);
  s.Literal(" ");
  d.month = s.Name(kMonths) + 1;
  s.Literal(" ");
  // One space is already consumed, so a second one means a padded one-digit day. "Nov 6" with a
  // single space fails, as two digits are then required.
  if (s.Peek(' ')) {
    s.Literal(" ");
    d.day = s.Digits(1);
  } else {
    d.day = s.Digits(2);
  }
  s.Literal(" ");
  scanTime(s, d);
  s.Literal(" ");
  d.year = s.Digits(4);
  if (!s.Done()) return std::nullopt;
  return toTime(d);
}

// IMF-fixdate = day-name "," SP date1 SP time-of-day SP GMT. Whole
// seconds, so that a time_t far beyond what HttpTime holds is written right.
void appendImfFixdate(std::string& out, std::chrono::sys_seconds whole) {
  // Rounding down keeps the clock part within 0 to 24 hours before 1970 as well: -1 s gives 31 Dec
  // 1969 and 23:59:59.
  const auto day = floor<days>(whole);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{whole - day};
  const std::chrono::weekday weekday{day};
  out.append(kWeekdays[weekday.c_encoding()]);
  out.append(", ");
  text::AppendDecimal(out, static_cast<unsigned>(date.day()), 2);
  out.push_back(' ');
  out.append(kMonths[static_cast<unsigned>(date.month()) - 1]);
  out.push_back(' ');
  const int year = static_cast<int>(date.year());
  // AppendDecimal is handed an unsigned value, so a negative year is formatted separately; the
  // sign counts towards the width, and -5 becomes "-005".
  if (year >= 0) {
    text::AppendDecimal(out, static_cast<unsigned>(year), 4);
  } else {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%04d", year);
    out.append(text, static_cast<std::size_t>(n));
  }
  out.push_back(' ');
  text::AppendDecimal(out, static_cast<unsigned>(clock.hours().count()), 2);
  out.push_back(':');
  text::AppendDecimal(out, static_cast<unsigned>(clock.minutes().count()), 2);
  out.push_back(':');
  text::AppendDecimal(out, static_cast<unsigned>(clock.seconds().count()), 2);
  out.append(" GMT");
}

}  // namespace

void AppendHttpDate(std::string& out, HttpTime when) {
  // Floor, not a cast, which would round times before 1970 up towards the epoch.
  appendImfFixdate(out, floor<seconds>(when));
}

void AppendHttpDate(std::string& out, std::time_t when) {
  appendImfFixdate(out, std::chrono::sys_seconds(seconds(when)));
}

std::string FormatHttpDate(HttpTime time) {
  std::string out;
  // The length of an IMF-fixdate with a four-digit year.
  out.reserve(29);
  AppendHttpDate(out, time);
  return out;
}

std::optional<HttpTime> ParseHttpDate(std::string_view text) {
  // Each attempt rescans the whole text with its own scanner. "Sunday, 06-Nov-94" matches "Sun"
  // here, then fails on "day" where ", " is due, and goes on to the next form.
  if (auto t = parseDayFirst(text, kWeekdays, " ", 4)) return t;
  if (auto t = parseDayFirst(text, kLongWeekdays, "-", 2)) return t;
  return parseAsctime(text);
}

}  // namespace inkfold::net
