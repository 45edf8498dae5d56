#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/diff/diff_internal.h"
#include "tests/lib/diff/diff_test_util.h"

namespace inkfold::diff {
namespace {

// Runs a clean-up over a script given as segments and dumps the result. The
// two texts are rebuilt from the segments, as the clean-ups expect.
template <class Cleanup>
std::string Clean(const std::vector<Segment>& script, Cleanup cleanup) {
  const std::string a = testing::Rebuild(script, Op::kRemoved);
  const std::string b = testing::Rebuild(script, Op::kAdded);
  std::vector<std::uint32_t> ua, ub, oa, ob, units, offsets;
  detail::DecodeUnits(a, ua, oa);
  detail::DecodeUnits(b, ub, ob);
  std::vector<detail::Edit> edits;
  for (const Segment& s : script) {
    detail::DecodeUnits(s.text, units, offsets);
    edits.push_back({s.op, static_cast<std::uint32_t>(units.size())});
  }
  cleanup(ua, ub, edits);
  std::vector<Segment> out;
  std::uint32_t ia = 0, ib = 0;
  for (const detail::Edit& e : edits) {
    if (e.op == Op::kAdded) {
      out.push_back({e.op, std::string_view(b).substr(ob[ib], ob[ib + e.length] - ob[ib])});
      ib += e.length;
    } else {
      out.push_back({e.op, std::string_view(a).substr(oa[ia], oa[ia + e.length] - oa[ia])});
      ia += e.length;
      if (e.op == Op::kEqual) ib += e.length;
    }
  }
  return testing::Dump(out);
}

constexpr Op E = Op::kEqual, R = Op::kRemoved, A = Op::kAdded;

struct Case {
  std::vector<Segment> script;
  std::string_view dump;
};

TEST(CleanupMerge, Cases) {
  const Case cases[] = {
      {{}, ""},
      {{{E, ""}, {R, ""}, {A, ""}}, ""},
      {{{E, "a"}, {E, "b"}, {R, "c"}, {R, "d"}, {A, "e"}, {A, "f"}}, "=ab -cd +ef"},
      // Added before removed comes out removed first.
      {{{A, "x"}, {R, "y"}, {E, "z"}}, "-y +x =z"},
      // A common prefix goes into the equal text before, a common suffix into
      // the one after; both are created where there was none.
      {{{R, "abX"}, {A, "abY"}}, "=ab -X +Y"},
      {{{R, "Xcd"}, {A, "Ycd"}, {E, "e"}}, "-X +Y =cde"},
      // A change that is all common disappears and its neighbours join.
      {{{E, "a"}, {R, "bc"}, {A, "bc"}, {E, "d"}}, "=abcd"},
      // Prefix and suffix count in code points, never splitting one.
      {{{R, "\xC3\xA9x"}, {A, "\xC3\xA8x"}}, "-\xC3\xA9 +\xC3\xA8 =x"},
      // Only neighbours between two equal segments are joined.
      {{{R, "a"}, {E, "b"}, {R, "c"}}, "-a =b -c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Clean(c.script, detail::CleanupMerge), c.dump) << c.dump;
  }
}

TEST(CleanupSemantic, Cases) {
  auto semantic = [](auto&, auto&, std::vector<detail::Edit>& edits) {
    detail::CleanupSemantic(edits);
  };
  const Case cases[] = {
      {{}, ""},
      // An equal stretch no longer than the larger side of both neighbouring
      // changes is absorbed.
      {{{R, "ab"}, {A, "cd"}, {E, "12"}, {R, "ef"}}, "-ab12ef +cd12"},
      {{{R, "a"}, {E, "b"}, {R, "c"}}, "-abc +b"},
      // Longer than one neighbour: kept.
      {{{R, "ab"}, {A, "cd"}, {E, "123"}, {R, "ef"}}, "-ab +cd =123 -ef"},
      // Stretches at either end have no change beside them and are kept.
      {{{E, "x"}, {R, "abc"}, {E, "y"}}, "=x -abc =y"},
      // A fold that enlarges a change lets the stretch before it fold too.
      {{{R, "ab"}, {E, "cd"}, {R, "e"}, {E, "f"}, {A, "g"}}, "-abcdef +cdfg"},
      {{{A, "1"}, {E, "A"}, {R, "B"}, {A, "2"}, {E, "_"}, {A, "1"}, {E, "A"}, {R, "B"}, {A, "2"}},
       "-AB_AB +1A2_1A2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.script, semantic), c.dump) << c.dump;
}

}  // namespace
}  // namespace inkfold::diff
