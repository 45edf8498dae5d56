#include "lib/net/http_date.h"

#include <gtest/gtest.h>

namespace inkfold::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The reply writer (seconds since the epoch) and the file server's writer
// (a time point) give the same text, and what they write parses back.
TEST(HttpDate, WritersAgreeAndRoundTrip) {
  struct Case {
    std::time_t when;
    std::string_view text;
  };
  constexpr Case kCases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1572580811, "Fri, 01 Nov 2019 04:00:11 GMT"},
      {-86400, "Wed, 31 Dec 1969 00:00:00 GMT"},
  };
  for (const Case& c : kCases) {
    std::string appended = "Date: ";
    AppendHttpDate(appended, c.when);
    EXPECT_EQ(appended, "Date: " + std::string(c.text));
    const HttpTime time{seconds(c.when)};
    EXPECT_EQ(FormatHttpDate(time), c.text);
    EXPECT_EQ(FormatHttpDate(time + milliseconds(999)), c.text) << "sub-second parts dropped";
    EXPECT_EQ(ParseHttpDate(c.text), time) << c.text;
  }
  // Seconds since the epoch reach past what a time point holds.
  std::string far;
  AppendHttpDate(far, std::time_t{253402300799});
  EXPECT_EQ(far, "Fri, 31 Dec 9999 23:59:59 GMT");
}

}  // namespace
}  // namespace inkfold::net
