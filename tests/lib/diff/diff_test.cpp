#include "lib/diff/diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/diff/diff_internal.h"
#include "lib/text/utf8.h"
#include "tests/lib/diff/diff_test_util.h"

namespace inkfold::diff {
namespace {

using testing::Dump;
using testing::FrozenClock;
using testing::Rebuild;
using testing::SteppingClock;
using namespace std::chrono_literals;

std::string Compare(std::string_view a, std::string_view b) {
  FrozenClock clock;
  return Dump(Diff(a, b, {.clock = &clock}));
}

std::size_t Units(std::string_view text) {
  std::vector<std::uint32_t> units, offsets;
  detail::DecodeUnits(text, units, offsets);
  return units.size();
}

// Units and offsets as a byte-by-byte reading gives them, for ASCII runs of
// every length up to 40 between multibyte sequences and stray bytes, so
// that runs read sixteen bytes at a time end at every place.
TEST(DecodeUnits, ByteByByte) {
  constexpr std::string_view kBreaks[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
                                          "\xE2\x82"};
  for (std::size_t run = 0; run <= 40; ++run) {
    for (const std::string_view stop : kBreaks) {
      std::string text;
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < run + i; ++j) text.push_back(static_cast<char>('a' + j % 26));
        text.append(stop);
      }
      std::vector<std::uint32_t> units, offsets, want_units, want_offsets;
      for (std::size_t i = 0; i < text.size();) {
        const text::Decoded d = text::DecodeUtf8(std::string_view(text).substr(i));
        want_units.push_back(d.valid ? static_cast<std::uint32_t>(d.code_point)
                                     : 0x110000 + static_cast<unsigned char>(text[i]));
        want_offsets.push_back(static_cast<std::uint32_t>(i));
        i += d.length;
      }
      want_offsets.push_back(static_cast<std::uint32_t>(text.size()));
      detail::DecodeUnits(text, units, offsets);
      EXPECT_EQ(units, want_units) << run;
      EXPECT_EQ(offsets, want_offsets) << run;
    }
  }
}

// What every result must satisfy: it rebuilds both texts, and it is tidy
// (no empty segment, no two neighbours of one kind, an added segment never
// before a removed one, and neighbouring removed and added text differing in
// its first and in its last unit).
void ExpectSound(std::span<const Segment> segments, std::string_view a, std::string_view b) {
  EXPECT_EQ(Rebuild(segments, Op::kRemoved), a);
  EXPECT_EQ(Rebuild(segments, Op::kAdded), b);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    ASSERT_FALSE(s.text.empty()) << Dump(segments);
    if (i == 0) continue;
    const Segment& before = segments[i - 1];
    ASSERT_NE(before.op, s.op) << Dump(segments);
    ASSERT_FALSE(before.op == Op::kAdded && s.op == Op::kRemoved) << Dump(segments);
    if (before.op == Op::kRemoved && s.op == Op::kAdded) {
      std::vector<std::uint32_t> ra, rb, offsets;
      detail::DecodeUnits(before.text, ra, offsets);
      detail::DecodeUnits(s.text, rb, offsets);
      ASSERT_NE(ra.front(), rb.front()) << Dump(segments);
      ASSERT_NE(ra.back(), rb.back()) << Dump(segments);
    }
  }
}

TEST(Diff, Cases) {
  struct Case {
    std::string_view a, b, dump;
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc", "abc", "=abc"},
      {"", "abc", "+abc"},
      {"abc", "", "-abc"},
      // The common prefix and suffix stay equal even where another script of
      // the same length would cut them.
      {"abcxabc", "abcabc", "=abc -x =abc"},
      {"aaab", "aab", "=aa -a =b"},
      {"xyz", "xaz", "=x -y +a =z"},
      // Code points, not bytes: U+00E9 and U+00E8 share their first byte.
      {"\xC3\xA9", "\xC3\xA8", "-\xC3\xA9 +\xC3\xA8"},
      // A stray byte is a unit of its own: E4 BD are two strays, E4 BD A0 one
      // code point, so nothing of them is common.
      {"a\xE4\xBD", "a\xE4\xBD\xA0", "=a -\xE4\xBD +\xE4\xBD\xA0"},
      {"\xFF\xFE", "\xFF\xFD", "=\xFF -\xFE +\xFD"},
      {"foo bar\n", "foo baz\n", "=foo ba -r +z =\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compare(c.a, c.b), c.dump) << c.a << " / " << c.b;
}

// A plain dynamic-programming LCS over units gives the least number of
// removed plus added units; the Myers search must reach it.
std::size_t ShortestEdits(std::string_view a, std::string_view b) {
  std::vector<std::uint32_t> ua, ub, offsets;
  detail::DecodeUnits(a, ua, offsets);
  detail::DecodeUnits(b, ub, offsets);
  std::vector<std::vector<std::size_t>> lcs(ua.size() + 1, std::vector<std::size_t>(ub.size() + 1));
  for (std::size_t i = 1; i <= ua.size(); ++i) {
    for (std::size_t j = 1; j <= ub.size(); ++j) {
      lcs[i][j] =
          ua[i - 1] == ub[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    }
  }
  return ua.size() + ub.size() - 2 * lcs[ua.size()][ub.size()];
}

std::string RandomText(std::mt19937& random, std::size_t max_units,
                       std::span<const std::string_view> alphabet) {
  std::string out;
  const std::size_t units = random() % (max_units + 1);
  for (std::size_t i = 0; i < units; ++i) out.append(alphabet[random() % alphabet.size()]);
  return out;
}

TEST(Diff, ShortestAgainstReference) {
  // Five units with multi-byte and stray ones; two units, where long common
  // runs and paths along the edges of the grid are frequent.
  constexpr std::string_view kWide[] = {"a", "b", "c", "\xC3\xA9", "\xFF"};
  constexpr std::string_view kNarrow[] = {"a", "\xE2\x82\xAC"};
  std::mt19937 random(7);
  FrozenClock clock;
  Differ differ({.clock = &clock});
  using Alphabet = std::span<const std::string_view>;
  for (const Alphabet alphabet : {Alphabet(kWide), Alphabet(kNarrow)}) {
    for (int round = 0; round < 3000; ++round) {
      const std::string a = RandomText(random, 12, alphabet);
      const std::string b = RandomText(random, 12, alphabet);
      const std::span<const Segment> segments = differ.Compare(a, b);
      std::size_t edits = 0;
      for (const Segment& s : segments) {
        if (s.op != Op::kEqual) edits += Units(s.text);
      }
      ASSERT_EQ(edits, ShortestEdits(a, b)) << a << " / " << b << ": " << Dump(segments);
      ExpectSound(segments, a, b);
    }
  }
}

TEST(Diff, LinePassResultsAreSound) {
  constexpr std::string_view kAlphabet[] = {"a", "b", "\n", "\n", "c\n", "\xE2\x82\xAC", "\xFF"};
  std::mt19937 random(11);
  FrozenClock clock;
  Differ differ({.clock = &clock});
  for (int round = 0; round < 300; ++round) {
    std::string a = RandomText(random, 150, kAlphabet) + std::string(101, 'x');
    std::string b = RandomText(random, 150, kAlphabet) + std::string(101, 'y');
    if (round % 2 == 0) b = a.substr(0, a.size() / 3) + b + a.substr(a.size() / 2);
    ExpectSound(differ.Compare(a, b), a, b);
  }
}

TEST(Diff, LinePassKeepsUnchangedLines) {
  // 200 lines with a two-byte character each, so that unit counts and byte
  // counts differ: one line edited, one removed, one added.
  std::string a, b;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line " + std::to_string(i) + " caf\xC3\xA9 words here\n";
    a += line;
    if (i == 50) {
      b += "line 50 caf\xC3\xA9 WORDS here\n";
    } else if (i != 120) {
      b += line;
    }
    if (i == 170) b += "\xC3\xBCnicode!\n";
  }
  // The common suffix takes the newline before the added line along, so the
  // added text starts with it.
  const std::size_t at50 = a.find("line 50 "), at120 = a.find("line 120 ");
  const std::size_t at171 = a.find("line 171 ");
  const std::string expected =
      "=" + a.substr(0, at50) +
      "line 50 caf\xC3\xA9  -words +WORDS =" + a.substr(at50 + 19, at120 - at50 - 19) +
      " -line 120 caf\xC3\xA9 words here\n =" + a.substr(at120 + 26, at171 - 1 - at120 - 26) +
      " +\n\xC3\xBCnicode! =" + a.substr(at171 - 1);
  EXPECT_EQ(Compare(a, b), expected);
}

TEST(Diff, BudgetUsedUp) {
  // Every reading after the first lies past the deadline: what still needs the
  // search becomes one removed and one added segment, the common prefix and
  // suffix stay equal.
  struct Case {
    std::string a, b, dump;
  };
  std::string lines_a, lines_b;
  for (int i = 0; i < 20; ++i) {
    lines_a += "line " + std::to_string(i) + "\n";
    lines_b += "line " + std::to_string(i == 5 || i == 15 ? 99 : i) + "\n";
  }
  const Case cases[] = {
      {"cat", "map", "-cat +map"},
      {"xcatx", "xmapx", "=x -cat +map =x"},
      {"abc", "abc", "=abc"},
      {"", "abc", "+abc"},
      {lines_a, lines_b,
       "=line 0\nline 1\nline 2\nline 3\nline 4\nline  -5\nline 6\nline 7\nline 8\nline 9\n"
       "line 10\nline 11\nline 12\nline 13\nline 14\nline 15 +99\nline 6\nline 7\nline 8\n"
       "line 9\nline 10\nline 11\nline 12\nline 13\nline 14\nline 99 =\nline 16\nline 17\n"
       "line 18\nline 19\n"},
  };
  for (const Case& c : cases) {
    SteppingClock clock(2s);
    EXPECT_EQ(Dump(Diff(c.a, c.b, {.budget = 1s, .clock = &clock})), c.dump);
  }
}

TEST(Diff, TextsWithoutACommonUnitNeedNoSearch) {
  // One reading of the clock sets the deadline; a search would read it again.
  class CountingClock final : public Clock {
   public:
    std::chrono::nanoseconds Now() override { return std::chrono::nanoseconds(++readings); }
    int readings = 0;
  };
  const std::string a(5000, 'a'), b = "x" + std::string(6000, 'b') + "\xC3\xA9";
  for (const auto& [removal, addition] :
       {std::pair{"q" + a + "z", "q" + b + "z"}, std::pair{a, b}}) {
    CountingClock clock;
    Differ differ({.clock = &clock});
    const std::span<const Segment> segments = differ.Compare(removal, addition);
    ExpectSound(segments, removal, addition);
    EXPECT_LE(segments.size(), 4u) << Dump(segments);
    EXPECT_EQ(clock.readings, 1);
  }
}

TEST(Diff, BudgetRunningOutMidwayStillRebuilds) {
  // Two unrelated texts of a thousand lines: the budget runs out after a few
  // hundred steps of the search, and the result is still a sound script.
  const std::string poem =
      "`Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\n";
  const std::string song = "I am the very model of a modern major general,\nI've information\n";
  std::string a, b;
  for (int i = 0; i < 500; ++i) a += poem, b += song;
  for (const auto step : {1ms, 3ms, 7ms}) {
    SteppingClock clock(step);
    const std::vector<Segment> segments = Diff(a, b, {.budget = 1s, .clock = &clock});
    ExpectSound(segments, a, b);
  }
}

// The search takes eight diagonals at a time where the processor can; the
// plain search must give the same segments, and read the clock as often, on
// texts from unrelated to nearly equal, with snakes along every diagonal.
TEST(Diff, WideAndPlainSearchesAgree) {
  constexpr std::string_view kAlphabet[] = {"a", "b", "c", " ", " ", "\n", "\xE2\x82\xAC", "\xFF"};
  std::mt19937 random(23);
  auto compareBothWays = [](const std::string& a, const std::string& b, Clock& wide_clock,
                            Clock& plain_clock) {
    detail::UseWideSearch(true);
    const std::string wide = Dump(Diff(a, b, {.budget = 1s, .clock = &wide_clock}));
    detail::UseWideSearch(false);
    const std::string plain = Dump(Diff(a, b, {.budget = 1s, .clock = &plain_clock}));
    detail::UseWideSearch(true);
    return wide == plain;
  };
  for (int round = 0; round < 600; ++round) {
    const std::size_t size = round % 3 == 0 ? 400 : 60;
    std::string a = RandomText(random, size, kAlphabet);
    std::string b = RandomText(random, size, kAlphabet);
    if (round % 2 == 0) {
      // Related texts: b is a with pieces of itself cut and pasted.
      b = a;
      for (int edit = 0; edit < 6 && !b.empty(); ++edit) {
        const std::size_t at = random() % b.size();
        b.insert(at, RandomText(random, 8, kAlphabet));
        b.erase(random() % b.size(), random() % 6);
      }
    }
    FrozenClock frozen;
    ASSERT_TRUE(compareBothWays(a, b, frozen, frozen)) << a << " / " << b;
    SteppingClock wide_clock(100ms), plain_clock(100ms);
    ASSERT_TRUE(compareBothWays(a, b, wide_clock, plain_clock)) << a << " / " << b;
  }
}

// The changed runs of the diff blocks in the corpus documents, as the diff
// highlighter compares them: each line's first byte a NUL, the removed lines
// of a group against its added ones, and each removed line against the added
// line in the same place.
std::vector<std::pair<std::string, std::string>> CorpusDiffRuns() {
  const std::string dir = INKFOLD_TEST_DATA_DIR "/corpus/";
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream files(read(dir + "FILES.txt"));
  for (std::string name; std::getline(files, name);) {
    std::istringstream doc(read(dir + name));
    bool in_diff = false;
    std::vector<std::string> removed, added;
    auto closeGroup = [&] {
      std::string removal, addition;
      for (const std::string& line : removed) removal += line;
      for (const std::string& line : added) addition += line;
      if (!removal.empty() || !addition.empty()) out.emplace_back(removal, addition);
      for (std::size_t i = 0; i < std::min(removed.size(), added.size()); ++i) {
        out.emplace_back(removed[i], added[i]);
      }
      removed.clear(), added.clear();
    };
    for (std::string line; std::getline(doc, line);) {
      const std::size_t text = line.find_first_not_of(' ');
      const bool fence = text != std::string::npos && line.compare(text, 3, "```") == 0;
      if (fence) {
        closeGroup();
        in_diff = !in_diff && line.compare(text, 7, "```diff") == 0;
      } else if (in_diff && !line.empty() && (line[0] == '-' || line[0] == '+')) {
        (line[0] == '-' ? removed : added).push_back('\0' + line.substr(1) + '\n');
      } else {
        closeGroup();
      }
    }
  }
  return out;
}

// Whether `narrow` with the narrow search and `stepwise` without it give
// `a` against `b` the same segments; a failure names the pair.
bool searchesAgree(Differ& narrow, Differ& stepwise, std::string_view a, std::string_view b) {
  detail::UseNarrowSearch(true);
  const std::string fast = Dump(narrow.Compare(a, b));
  detail::UseNarrowSearch(false);
  const std::string plain = Dump(stepwise.Compare(a, b));
  detail::UseNarrowSearch(true);
  EXPECT_EQ(fast, plain) << a << " / " << b;
  return fast == plain;
}

// A part whose shorter run fits a word of bits is searched with tables of
// common subsequence lengths; the step search must find the same segments,
// on random lines from unrelated to nearly equal, over alphabets that make
// many or few matches, and on the changed runs of real diff blocks.
TEST(Diff, NarrowAndStepSearchesAgree) {
  constexpr std::string_view kWide[] = {"a",  "b",        "c",    "d", " ", " ",
                                        "\n", "\xC3\xA9", "\xFF", "e", "f"};
  constexpr std::string_view kNarrow[] = {"a", "b", "\xE2\x82\xAC"};
  // More distinct code points above U+00FF than a run of 64 can hold.
  std::vector<std::string> many_units;
  for (char32_t c = 0x4E00; c < 0x4E00 + 90; ++c) {
    many_units.push_back({static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))});
  }
  const std::vector<std::string_view> kMany(many_units.begin(), many_units.end());
  std::mt19937 random(31);
  FrozenClock clock;
  Differ narrow({.clock = &clock}), stepwise({.clock = &clock});
  auto expectAgree = [&](const std::string& a, const std::string& b) {
    return searchesAgree(narrow, stepwise, a, b);
  };
  using Alphabet = std::span<const std::string_view>;
  for (int round = 0; round < 4000; ++round) {
    const Alphabet alphabet = round % 4 == 0   ? Alphabet(kNarrow)
                              : round % 4 == 1 ? Alphabet(kMany)
                                               : Alphabet(kWide);
    // Up to 70 units on one side, so that both kinds of part occur, and up to
    // 300 on the other; now and then both long, so that the line pass runs.
    const std::size_t short_size = round % 6 == 0 ? 300 : round % 3 == 0 ? 70 : 20;
    std::string a = RandomText(random, short_size, alphabet);
    std::string b = RandomText(random, round % 5 == 0 ? 300 : short_size, alphabet);
    if (round % 2 == 0) {
      b = a;
      for (int edit = 0; edit < 4 && !b.empty(); ++edit) {
        const std::size_t at = random() % b.size();
        b.insert(at, RandomText(random, 6, alphabet));
        b.erase(random() % b.size(), random() % 5);
      }
    }
    if (round % 7 == 0) std::swap(a, b);
    if (!expectAgree(a, b)) return;
  }
  const auto runs = CorpusDiffRuns();
  EXPECT_GT(runs.size(), 100u);
  for (const auto& [removal, addition] : runs) {
    if (!expectAgree(removal, addition)) return;
  }
}

// Parts whose shorter side is a subsequence of the other split without
// tables, and so do parts with one unit on one side: every run of up to 8
// units of two kinds against each of its subsequences and against a unit it
// lacks, and longer runs of three kinds against subsequences of them, each
// pair on either side.
TEST(Diff, NarrowAndStepSearchesAgreeOnARunAndItsSubsequences) {
  FrozenClock clock;
  Differ narrow({.clock = &clock}), stepwise({.clock = &clock});
  auto expectAgree = [&](const std::string& run, const std::string& part) {
    return searchesAgree(narrow, stepwise, part, run) && searchesAgree(narrow, stepwise, run, part);
  };
  for (int length = 1; length <= 8; ++length) {
    for (int bits = 0; bits < 1 << length; ++bits) {
      std::string run;
      for (int i = 0; i < length; ++i) run.push_back((bits >> i & 1) != 0 ? 'x' : 'y');
      if (!expectAgree(run, "z")) return;
      for (int kept = 0; kept < 1 << length; ++kept) {
        std::string part;
        for (int i = 0; i < length; ++i) {
          if ((kept >> i & 1) != 0) part.push_back(run[i]);
        }
        if (!expectAgree(run, part)) return;
      }
    }
  }
  std::mt19937 random(41);
  for (int round = 0; round < 2000; ++round) {
    std::string run, part;
    const int keep = 2 + static_cast<int>(random() % 7);  // in tenths
    for (int i = 0, length = 10 + static_cast<int>(random() % 50); i < length; ++i) {
      run.push_back(static_cast<char>('x' + random() % 3));
      if (static_cast<int>(random() % 10) < keep) part.push_back(run.back());
    }
    if (!expectAgree(run, part)) return;
  }
}

TEST(Diff, DifferIsReusable) {
  FrozenClock clock;
  Differ differ({.clock = &clock});
  EXPECT_EQ(Dump(differ.Compare("abc", "abd")), "=ab -c +d");
  EXPECT_EQ(Dump(differ.Compare("", "")), "");
  EXPECT_EQ(Dump(differ.Compare("kitten", "sitting")), "-k +s =itt -e +i =n +g");
}

}  // namespace
}  // namespace inkfold::diff
