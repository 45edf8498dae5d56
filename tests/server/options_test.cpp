/*
 * Checks how command-line arguments become an Options value, and which text comes back when they
 * do not. The argument tables all go through parse(), which starts from one fixed set of defaults,
 * so an expected value differs from kDefaults only where its arguments say so. A failed parse
 * carries its whole message, which ends in the same kUsage that the usage test expects. The last
 * test covers which version strings turn on call sites in the log.
 */
#include "server/options.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/startup.h"

namespace inkfold::server {
namespace {

// Fixed values keep the expected texts the same on every machine; the data server that
// DefaultOptions() gives can only be checked by its shape.
const Options kDefaults = {.addr = "127.0.0.1:8002",
                           .mode = "local",
                           .dataserver = "http://box:8003/",
                           .root = "/var/www/markdown"};

constexpr std::string_view kUsage =
    "Usage of ./inkfold:\n"
    "  -addr string\n"
    "    \taddress to listen on (default \"127.0.0.1:8002\")\n"
    "  -dataserver string\n"
    "    \tthe dataServerUrl server (default \"http://box:8003/\")\n"
    "  -mode string\n"
    "    \tlocal mode or http mode (default \"local\")\n"
    "  -root string\n"
    "    \tthe data root dir (default \"/var/www/markdown\")\n";

Result<Options> parse(std::vector<std::string_view> args) {
  return ParseCommandLine("./inkfold", args, kDefaults);
}

TEST(CommandLine, UsageText) {
  EXPECT_EQ(UsageText("./inkfold", kDefaults), kUsage);
  Options odd = kDefaults;
  // The default is shown quoted: the quote and the backslash each gain a backslash, the tab
  // becomes \t and the byte 1 becomes \x01, so the usage text stays printable.
  odd.root = "a\"b\\c\td\x01";
  EXPECT_NE(UsageText("/usr/bin/x", odd).find("(default \"a\\\"b\\\\c\\td\\x01\")\n"),
            std::string::npos);
  EXPECT_TRUE(UsageText("/usr/bin/x", odd).starts_with("Usage of /usr/bin/x:\n"));
}

TEST(CommandLine, ParsesValues) {
  struct Case {
    std::vector<std::string_view> args;
    Options expected;
  };
  // Expected values are in the order addr, mode, dataserver, root. A separate value is taken
  // whatever it looks like, even empty or "-x"; "-mode=a=b" splits at the first equals sign; the
  // last of two "-mode" wins.
  const Case cases[] = {
      {{}, kDefaults},
      {{"-addr", ":9000"}, {":9000", "local", "http://box:8003/", "/var/www/markdown"}},
      {{"--mode=http", "-root=/srv"}, {"127.0.0.1:8002", "http", "http://box:8003/", "/srv"}},
      {{"-addr", ""}, {"", "local", "http://box:8003/", "/var/www/markdown"}},
      {{"-root", "-x"}, {"127.0.0.1:8002", "local", "http://box:8003/", "-x"}},
      {{"-mode=a=b"}, {"127.0.0.1:8002", "a=b", "http://box:8003/", "/var/www/markdown"}},
      {{"-mode", "one", "-mode", "two"},
       {"127.0.0.1:8002", "two", "http://box:8003/", "/var/www/markdown"}},
      // Parsing stops at a non-option, at "-" and after "--".
      {{"-mode", "HTTP", "serve", "-root", "/ignored"},
       {"127.0.0.1:8002", "HTTP", "http://box:8003/", "/var/www/markdown"}},
      {{"-", "-mode", "x"}, kDefaults},
      {{"--", "-mode", "x"}, kDefaults},
      {{"-mode", "x", "--", "-nosuch"},
       {"127.0.0.1:8002", "x", "http://box:8003/", "/var/www/markdown"}},
  };
  // The ignored list is left out of the comparison, because cases such as "serve" fill it while
  // their expected value leaves it empty.
  for (const Case& c : cases) {
    auto got = parse(c.args);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value().addr, c.expected.addr);
    EXPECT_EQ(got.value().mode, c.expected.mode);
    EXPECT_EQ(got.value().dataserver, c.expected.dataserver);
    EXPECT_EQ(got.value().root, c.expected.root);
  }
}

TEST(CommandLine, KeepsTheIgnoredArguments) {
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string> ignored;
  };
  // A lone "-" is kept as the first ignored argument, but "--" is dropped: "-- -mode x" leaves
  // "-mode" and "x".
  const Case cases[] = {
      {{"-mode", "x"}, {}},
      {{"docs/", "-addr", "X"}, {"docs/", "-addr", "X"}},
      {{"-mode", "x", "serve"}, {"serve"}},
      {{"-", "-mode"}, {"-", "-mode"}},
      {{"--", "-mode", "x"}, {"-mode", "x"}},
      {{"-root", "/r", "--"}, {}},
  };
  for (const Case& c : cases) {
    auto got = parse(c.args);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value().ignored, c.ignored) << c.args.size();
  }
}

TEST(CommandLine, ErrorsAndHelpGiveTheirTextAndUsage) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view first_line;  // empty: the usage text alone
  };
  // Parsing ends at the first help request or error, so "-h" hides the "-nosuch" after it. Unknown
  // flags and missing values are reported with one dash even when typed with two, while bad syntax
  // is quoted as typed.
  const Case cases[] = {
      {{"-h"}, ""},
      {{"--help"}, ""},
      {{"-help=1"}, ""},
      {{"-mode", "x", "-h", "-nosuch"}, ""},
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"-Mode", "x"}, "flag provided but not defined: -Mode"},
      {{"--nosuch=1"}, "flag provided but not defined: -nosuch"},
      {{"-root"}, "flag needs an argument: -root"},
      {{"-mode", "x", "--addr"}, "flag needs an argument: -addr"},
      {{"---addr", "x"}, "bad flag syntax: ---addr"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    auto got = parse(c.args);
    ASSERT_FALSE(got.ok()) << c.first_line;
    const std::string expected = c.first_line.empty()
                                     ? std::string(kUsage)
                                     : std::string(c.first_line) + "\n" + std::string(kUsage);
    EXPECT_EQ(got.error().message(), expected);
  }
}

TEST(CommandLine, DefaultDataServerNamesThisMachine) {
  const Options d = DefaultOptions();
  EXPECT_EQ(d.addr, "127.0.0.1:8002");
  EXPECT_EQ(d.mode, "local");
  EXPECT_EQ(d.root, "/var/www/markdown");
  EXPECT_TRUE(d.dataserver.starts_with("http://")) << d.dataserver;
  EXPECT_TRUE(d.dataserver.ends_with(":8003/")) << d.dataserver;
  EXPECT_GT(d.dataserver.size(), std::string_view("http://:8003/").size());
}

TEST(Version, CallSitesOnlyForExactlyDev) {
  for (auto [version, shown] : {std::pair{"dev", true},
                                {"Dev", false},
                                {"DEV", false},
                                {"dev1", false},
                                {"devel", false},
                                {"", false},
                                {"1a2b3c4-20240305-0708", false}}) {
    EXPECT_EQ(LoggerSettingsFor(version).call_site, shown) << version;
  }
}

}  // namespace
}  // namespace inkfold::server
