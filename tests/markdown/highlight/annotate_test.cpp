#include "markdown/highlight/annotate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "markdown/page_out/escape.h"

namespace inkfold::highlight {
namespace {

using markdown::OwnTag;

// Stands for the tags of the cases: each writes as a letter, "<a>" and
// "</a>", and every piece of text is bracketed, so the tests see how the
// applier cut it.
constexpr OwnTag kA = OwnTag::kP, kB = OwnTag::kEm, kC = OwnTag::kStrong, kD = OwnTag::kDel,
                 kE = OwnTag::kCode, kF = OwnTag::kPre, kI = OwnTag::kLi, kO = OwnTag::kOl,
                 kX = OwnTag::kUl;
char letterOf(OwnTag tag) {
  constexpr std::pair<OwnTag, char> kLetters[] = {{kA, 'a'}, {kB, 'b'}, {kC, 'c'},
                                                  {kD, 'd'}, {kE, 'e'}, {kF, 'f'},
                                                  {kI, 'i'}, {kO, 'o'}, {kX, 'x'}};
  for (const auto& [t, letter] : kLetters)
    if (t == tag) return letter;
  return '?';
}
struct BracketSink {
  std::string& out;
  void Open(OwnTag tag) { out.append("<").append(1, letterOf(tag)).append(">"); }
  void Close(OwnTag tag) { out.append("</").append(1, letterOf(tag)).append(">"); }
  void Text(std::string_view text) {
    out += '[';
    markdown::AppendCodeEscaped(out, text);
    out += ']';
  }
};

TEST(SortAnnotations, ByStartThenLongerFirstThenRank) {
  std::vector<Annotation> annotations = {
      {2, 3, kE, 0}, {0, 5, kB, 1}, {0, 0, kD, 0}, {0, 5, kA, 0}, {0, 2, kC, 0}, {2, 3, kF, 0},
  };
  SortAnnotations(annotations);
  std::string order;
  for (const Annotation& a : annotations) order.push_back(letterOf(a.open));
  EXPECT_EQ(order, "abcdef");
}

// Against std::stable_sort: annotations with few distinct keys, so that
// many are equal, in runs of every length, sorted with a buffer reused from
// one call to the next.
TEST(SortAnnotations, AsAStableSort) {
  std::mt19937 random(7);
  std::vector<Annotation> buffer;
  auto before = [](const Annotation& x, const Annotation& y) {
    if (x.start != y.start) return x.start < y.start;
    if (x.end != y.end) return x.end > y.end;
    return x.inner_rank < y.inner_rank;
  };
  for (int round = 0; round < 500; ++round) {
    std::vector<Annotation> annotations;
    for (std::size_t i = 0, size = random() % 40; i < size; ++i) {
      // The tag tells equal annotations apart.
      annotations.push_back(
          {random() % 4, random() % 4, static_cast<OwnTag>(i), static_cast<int>(random() % 2)});
    }
    // Half the rounds in runs already in order.
    for (std::size_t at = 0; round % 2 == 0 && at < annotations.size();) {
      const std::size_t end = std::min(annotations.size(), at + 1 + random() % 15);
      std::sort(annotations.begin() + at, annotations.begin() + end, before);
      at = end;
    }
    std::vector<Annotation> want = annotations;
    std::stable_sort(want.begin(), want.end(), before);
    SortAnnotations(annotations, buffer);
    ASSERT_EQ(annotations.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(annotations[i].open, want[i].open) << round << " at " << i;
    }
  }
}

TEST(ApplyAnnotations, Cases) {
  struct Case {
    std::string_view text;
    std::vector<Annotation> sorted;
    std::string_view markup;
    bool ok;
  };
  const Case cases[] = {
      {"", {}, "", true},
      {"", {{0, 0, kE, 0}, {0, 1, kA, 0}}, "", true},
      {"a<b", {}, "[a&lt;b]", true},
      // Nested annotations close innermost first; an empty one opens and
      // closes at once; markup is never escaped.
      {"abcd",
       {{0, 4, kO, 0}, {1, 3, kI, 0}, {1, 3, kX, 1}, {2, 2, kE, 0}},
       "<o>[a]<i><x>[b]<e></e>[c]</x></i>[d]</o>",
       true},
      // Annotations that end together close most recent first.
      {"ab", {{0, 2, kA, 0}, {1, 2, kB, 0}}, "<a>[a]<b>[b]</b></a>", true},
      // Crossing annotations: the later one is closed around the end of the
      // earlier one and opened again.
      {"abcd", {{0, 3, kA, 0}, {1, 4, kB, 0}}, "<a>[a]<b>[bc]</b></a><b>[d]</b>", true},
      // One that starts at the end of the text is never written.
      {"ab", {{0, 2, kA, 0}, {2, 2, kE, 0}, {5, 6, kF, 0}}, "<a>[ab]</a>", true},
      // Still open after the last byte: closed all the same, and a failure.
      {"ab", {{0, 3, kA, 0}, {1, 9, kB, 0}}, "<a>[a]<b>[b]</b></a>", false},
      // An end before the start is never reached.
      {"abc", {{2, 1, kA, 0}}, "[ab]<a>[c]</a>", false},
  };
  // Each case twice: with a room of its own, and with one room for all of
  // them, which the failures before leave annotations in.
  ApplyRoom shared;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      std::string out = "kept:";
      BracketSink sink{out};
      const bool ok = pass == 0 ? ApplyAnnotations(c.text, c.sorted, sink)
                                : ApplyAnnotations(c.text, c.sorted, sink, shared);
      EXPECT_EQ(ok, c.ok) << c.markup;
      EXPECT_EQ(out, "kept:" + std::string(c.markup));
    }
  }
}

}  // namespace
}  // namespace inkfold::highlight
