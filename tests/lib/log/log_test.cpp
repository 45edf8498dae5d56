/*
 * Checks the text the logger writes, byte for byte, and two things that shape it: the local time
 * and the escaping of control characters. The line tests build their times by hand, so their
 * expected text holds in any zone. The zone fixture instead sets TZ, converts a fixed instant and
 * looks at the time stamp that comes out.
 */
#include "lib/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/log/log_internal.h"

namespace inkfold::log::detail {
namespace {

// Shifts plain calendar numbers to the counting of struct tm, years from 1900 and months from 0:
// March 2024 becomes tm_year 124 and tm_mon 2. The offset is in seconds east of UTC.
LocalTime At(int year, int month, int day, int hour, int minute, int second, int ms, long offset) {
  LocalTime t;
  t.fields.tm_year = year - 1900;
  t.fields.tm_mon = month - 1;
  t.fields.tm_mday = day;
  t.fields.tm_hour = hour;
  t.fields.tm_min = minute;
  t.fields.tm_sec = second;
  t.milliseconds = ms;
  t.utc_offset_seconds = offset;
  return t;
}

TEST(LogLine, LayoutWithoutCallSite) {
  struct Case {
    Level level;
    LocalTime time;
    std::string_view message;
    std::string_view line;
  };
  // An offset of 0 prints as Z, others as sign, hours and minutes: -(5 * 3600 + 30 * 60) is -19800
  // seconds and gives -0530. A line feed inside the message is kept.
  const Case cases[] = {
      {Level::kInfo, At(2024, 3, 5, 7, 8, 9, 45, 0), "started",
       "2024-03-05T07:08:09.045Z\t\x1b[34mINFO\x1b[0m\tstarted\n"},
      {Level::kError, At(2024, 12, 31, 23, 59, 59, 999, 8 * 3600), "a\nb",
       "2024-12-31T23:59:59.999+0800\t\x1b[31mERROR\x1b[0m\ta\nb\n"},
      {Level::kFatal, At(1999, 1, 1, 0, 0, 0, 0, -(5 * 3600 + 30 * 60)), "",
       "1999-01-01T00:00:00.000-0530\t\x1b[31mFATAL\x1b[0m\t\n"},
      {Level::kWarn, At(2024, 1, 2, 3, 4, 5, 6, 3600), "w",
       "2024-01-02T03:04:05.006+0100\t\x1b[33mWARN\x1b[0m\tw\n"},
      {Level::kDebug, At(2024, 1, 2, 3, 4, 5, 6, 0), "d",
       "2024-01-02T03:04:05.006Z\t\x1b[35mDEBUG\x1b[0m\td\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendLine(out, c.level, c.time, false, SourceLocation::current(), c.message);
    EXPECT_EQ(out, c.line);
  }
}

TEST(LogLine, CallSiteIsLastDirectoryFileAndLine) {
  std::string out;
  // Captured once, so the expected line number is the very one passed to AppendLine.
  const auto where = SourceLocation::current();
  AppendLine(out, Level::kInfo, At(2024, 3, 5, 7, 8, 9, 45, 0), true, where, "m");
  EXPECT_EQ(out, "2024-03-05T07:08:09.045Z\t\x1b[34mINFO\x1b[0m\tlog/log_test.cpp:" +
                     std::to_string(where.line()) + "\tm\n");

  EXPECT_EQ(CallSite("/work/src/page/render.cpp"), "page/render.cpp");
  EXPECT_EQ(CallSite("page/render.cpp"), "page/render.cpp");
  EXPECT_EQ(CallSite("/render.cpp"), "/render.cpp");
  EXPECT_EQ(CallSite("render.cpp"), "render.cpp");
}

TEST(PlainLine, DateTimeThenMessageAndOneLineFeed) {
  const LocalTime t = At(2024, 3, 5, 17, 8, 9, 500, 3600);
  struct Case {
    std::string_view message, line;
  };
  // Neither the 500 ms nor the offset shows in this layout. The closing line feed is added just
  // where the message lacks one.
  const Case cases[] = {
      {"try to get http://h/x.md", "2024/03/05 17:08:09 try to get http://h/x.md\n"},
      {"ends in a line feed\n", "2024/03/05 17:08:09 ends in a line feed\n"},
      {"", "2024/03/05 17:08:09 \n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendPlainLine(out, t, c.message);
    EXPECT_EQ(out, c.line);
  }
}

// The local zone comes from TZ; each test runs in a process of its own.
class LocalZone : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void Use(const char* zone) {
    setenv("TZ", zone, 1);
    // The C library keeps the zone it last read, so tzset must follow the change of TZ.
    tzset();
  }
  std::optional<std::string> saved_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(LocalZone, TimeAndOffsetFollowTheZone) {
  // 2024-03-05 07:08:09.0459 UTC
  const auto when =
      std::chrono::system_clock::time_point(std::chrono::microseconds(1709622489045900LL));
  std::string line;

  Use("UTC0");
  LocalTime t = ToLocalTime(when);
  AppendLine(line, Level::kInfo, t, false, SourceLocation::current(), "x");
  // The 900 microseconds past 45 ms are cut off, not rounded up to 046.
  EXPECT_EQ(line.substr(0, line.find('\t')), "2024-03-05T07:08:09.045Z");

  // POSIX counts this offset westward, so CST-8 lies eight hours east of UTC and 07:08:09 becomes
  // 15:08:09.
  Use("CST-8");
  line.clear();
  t = ToLocalTime(when);
  AppendLine(line, Level::kInfo, t, false, SourceLocation::current(), "x");
  EXPECT_EQ(line.substr(0, line.find('\t')), "2024-03-05T15:08:09.045+0800");
}

TEST(Escaped, ControlCharactersBecomeEscapes) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"/docs/a.md", "/docs/a.md"},
      {"/a\nINFO forged", "/a\\nINFO forged"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\tcr\rnul", "tab\\tcr\\rnul"},
      {std::string_view("z\0z", 3), "z\\x00z"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "c1",
       "\\u009bc1"},
      {"\x9b"
       "raw",
       "\\x9braw"},
      {"中文，。", "中文，。"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace inkfold::log::detail
