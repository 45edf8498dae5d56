#pragma once
// Line layout of the two loggers, with the clock and zone passed in so that
// tests can pin them.

#include <chrono>
#include <ctime>
#include <source_location>
#include <string>
#include <string_view>

#include "lib/log/log.h"

namespace inkfold::log::detail {

enum class Level { kDebug, kInfo, kWarn, kError, kFatal };

struct LocalTime {
  std::tm fields{};             // local calendar fields
  int milliseconds = 0;         // 0 to 999, truncated
  long utc_offset_seconds = 0;  // east of UTC is positive
};

// The local time of `when` in the process's zone (TZ).
LocalTime ToLocalTime(std::chrono::system_clock::time_point when);

// "dir/file.cpp" for ".../dir/file.cpp"; the whole path when it has fewer
// than two separators.
std::string_view CallSite(std::string_view file);

// Appends one process-logger line, line feed included:
// time TAB level [TAB call site] TAB message LF.
void AppendLine(std::string& out, Level level, const LocalTime& time, bool call_site,
                const SourceLocation& where, std::string_view message);

// Appends one plain-logger line: "YYYY/MM/DD hh:mm:ss message" and a line
// feed unless the message ends in one.
void AppendPlainLine(std::string& out, const LocalTime& time, std::string_view message);

}  // namespace inkfold::log::detail
