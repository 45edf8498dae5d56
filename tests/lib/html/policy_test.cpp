#include "lib/html/policy.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace inkfold::html {
namespace {

bool searched(const LazyPattern& pattern, std::string_view value) {
  return RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), pattern.Get());
}

// A class pattern answers ASCII values as the search does: every ASCII
// character alone and after a class member, the empty value, and random
// values drawn from the class's characters and their neighbours. A value
// holding a byte above 0x7F before anything outside the class is left to
// the search.
TEST(LazyPattern, AsciiClassesAnswerAsTheSearch) {
  constexpr std::string_view kClasses[] = {
      R"(^([\s\p{L}\p{N}_-]+)$)", R"(^[\p{L}\p{N}\s\-_',\[\]!\./\\\(\)]*$)",
      R"(^([\p{L}\p{N}_-]+)$)",   R"(^[a-c-]+$)",
      R"(^[-a\-z^]*$)",           R"(^[0-9x]+$)",
  };
  std::mt19937 rng(7);
  for (const std::string_view text : kClasses) {
    const LazyPattern pattern(text);
    ASSERT_TRUE(pattern.Get().ok()) << text;
    ASSERT_TRUE(pattern.IsAsciiClass()) << text;
    std::vector<std::string> values = {"", "\xC3\xA9", "a\xC3\xA9", "\xC3\xA9!"};
    for (int c = 0; c < 128; ++c) {
      values.emplace_back(1, static_cast<char>(c));
      values.push_back(std::string("a") + static_cast<char>(c));
      values.push_back(std::string(1, static_cast<char>(c)) + "\xC3\xA9");
    }
    const std::string alphabet = "azAZ09_-'.,!/\\()[]^ \t\n\f\r\v:;@#&<>\"";
    for (int round = 0; round < 2000; ++round) {
      std::string v(rng() % 12, ' ');
      for (char& c : v) c = alphabet[rng() % alphabet.size()];
      values.push_back(v);
    }
    for (const std::string& v : values) {
      const std::optional<bool> matched = pattern.MatchAscii(v);
      if (matched.has_value()) {
        ASSERT_EQ(*matched, searched(pattern, v)) << text << " on \"" << v << '"';
      } else {
        ASSERT_NE(v.find_first_of("\x80\xA9\xC3"), std::string::npos) << text << " on " << v;
      }
    }
  }
}

// Anything else is left to the search: other anchors, quantifiers, groups,
// flags, and escapes that are not one character.
TEST(LazyPattern, OtherPatternsAreSearched) {
  constexpr std::string_view kOthers[] = {
      R"([a-zA-Z0-9\:\-_\.]+)",
      R"(^[0-9]+[%]?$)",
      R"((?i)^(rtl|ltr)$)",
      R"(^([0-9]+,)+[0-9]+$)",
      R"(^[^a]*$)",
      R"(^[\w]*$)",
      R"(^[\x41]*$)",
      R"(^[[:alpha:]]*$)",
      R"(^[a]*b$)",
      R"(^nofollow$)",
      R"(^$)",
      R"(^[é]*$)",
  };
  for (const std::string_view text : kOthers) {
    const LazyPattern pattern(text);
    EXPECT_FALSE(pattern.IsAsciiClass()) << text;
    EXPECT_FALSE(pattern.MatchAscii("a").has_value()) << text;
  }
}

}  // namespace
}  // namespace inkfold::html
