// The public text-diff vectors in testdata/diff-match-patch/vectors.json.
// Every record marked "binding" runs. The others do not apply here:
// - "informative" ones pin down choices this diff makes its own way: the
//   tie-break among several shortest scripts, a second merge pass that slides
//   an edit across neighbouring equal text, the finer rules of the semantic
//   clean-up and its boundary scoring, the overlap helper, the search's
//   output before clean-up, and whether results with and without the line
//   pass agree;
// - "not-applicable" ones test the efficiency clean-up, which this diff does
//   not have.
// The budget property is checked with a clock that runs out on purpose, never
// by timing; that the comparison ends within the budget shows in
// bench/diff_bench.cpp. The line pass cannot be switched off, so the rebuild
// property runs with it only (the random tests in diff_test.cpp cover texts
// too short for it).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/diff/diff.h"
#include "lib/diff/diff_internal.h"
#include "tests/lib/diff/diff_test_util.h"
#include "tests/support/json.h"

namespace inkfold::diff {
namespace {

using namespace std::chrono_literals;

using inkfold::testing::Json;

std::vector<Segment> ToSegments(const Json& list) {
  std::vector<Segment> out;
  for (const Json& pair : list.array) {
    const int op = static_cast<int>(pair.array.at(0).number);
    out.push_back({op < 0   ? Op::kRemoved
                   : op > 0 ? Op::kAdded
                            : Op::kEqual,
                   pair.array.at(1).string});
  }
  return out;
}

class DiffVectors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string text;
    read_ok_ =
        inkfold::testing::ReadFile(INKFOLD_TEST_DATA_DIR "/diff-match-patch/vectors.json", &text);
    inkfold::testing::JsonReader reader(text);
    records_ = std::make_unique<Json>(reader.Parse());
    read_ok_ = read_ok_ && reader.ok();
  }

  // The binding records of one upstream function.
  static std::vector<const Json*> Binding(std::string_view function) {
    std::vector<const Json*> out;
    for (const Json& r : records_->array) {
      if (r["applies"].string == "binding" && r["function"].string == function) out.push_back(&r);
    }
    return out;
  }

  static std::size_t Units(std::string_view text) {
    std::vector<std::uint32_t> units, offsets;
    detail::DecodeUnits(text, units, offsets);
    return units.size();
  }

  static inline std::unique_ptr<Json> records_;
  static inline bool read_ok_ = false;
};

TEST_F(DiffVectors, FileHoldsTheBindingRecords) {
  ASSERT_TRUE(read_ok_);
  std::size_t binding = 0;
  for (const Json& r : records_->array) binding += r["applies"].string == "binding";
  EXPECT_EQ(records_->array.size(), 69u);
  EXPECT_EQ(binding, 30u);
}

TEST_F(DiffVectors, CommonPrefixAndSuffix) {
  const auto prefix = Binding("diff_commonPrefix"), suffix = Binding("diff_commonSuffix");
  ASSERT_EQ(prefix.size() + suffix.size(), 6u);
  for (const Json* r : prefix) {
    const std::string &a = (*r)["text1"].string, &b = (*r)["text2"].string;
    // A common prefix of k code points makes the result begin with them.
    const std::vector<Segment> segments = Diff(a, b);
    const std::size_t k =
        !segments.empty() && segments[0].op == Op::kEqual ? Units(segments[0].text) : 0;
    EXPECT_EQ(k, static_cast<std::size_t>((*r)["expected"].number)) << a << " / " << b;
  }
  for (const Json* r : suffix) {
    const std::string &a = (*r)["text1"].string, &b = (*r)["text2"].string;
    const std::vector<Segment> segments = Diff(a, b);
    const std::size_t k =
        !segments.empty() && segments.back().op == Op::kEqual ? Units(segments.back().text) : 0;
    EXPECT_EQ(k, static_cast<std::size_t>((*r)["expected"].number)) << a << " / " << b;
  }
}

TEST_F(DiffVectors, CleanupMerge) {
  const auto records = Binding("diff_cleanupMerge");
  ASSERT_EQ(records.size(), 10u);
  for (const Json* r : records) {
    const std::vector<Segment> input = ToSegments((*r)["input"]);
    const std::string a = testing::Rebuild(input, Op::kRemoved);
    const std::string b = testing::Rebuild(input, Op::kAdded);
    std::vector<std::uint32_t> ua, ub, oa, ob, units, offsets;
    detail::DecodeUnits(a, ua, oa);
    detail::DecodeUnits(b, ub, ob);
    std::vector<detail::Edit> edits;
    for (const Segment& s : input)
      edits.push_back({s.op, static_cast<std::uint32_t>(Units(s.text))});
    detail::CleanupMerge(ua, ub, edits);
    std::vector<Segment> out;
    std::uint32_t ia = 0, ib = 0;
    for (const detail::Edit& e : edits) {
      const bool added = e.op == Op::kAdded;
      const std::string& text = added ? b : a;
      const std::vector<std::uint32_t>& o = added ? ob : oa;
      std::uint32_t& i = added ? ib : ia;
      out.push_back({e.op, std::string_view(text).substr(o[i], o[i + e.length] - o[i])});
      i += e.length;
      if (e.op == Op::kEqual) ib += e.length;
    }
    EXPECT_EQ(testing::Dump(out), testing::Dump(ToSegments((*r)["expected"])))
        << "line " << (*r)["line"].number;
  }
}

TEST_F(DiffVectors, MainCases) {
  const auto records = Binding("diff_main");
  ASSERT_EQ(records.size(), 11u);
  testing::FrozenClock clock;
  for (const Json* r : records) {
    const std::vector<Segment> got =
        Diff((*r)["text1"].string, (*r)["text2"].string, {.clock = &clock});
    EXPECT_EQ(testing::Dump(got), testing::Dump(ToSegments((*r)["expected"])))
        << "line " << (*r)["line"].number;
  }
}

TEST_F(DiffVectors, BudgetUsedUp) {
  const auto records = Binding("diff_bisect");
  ASSERT_EQ(records.size(), 1u);
  const Json& r = *records[0];
  testing::SteppingClock clock(2s);
  const std::vector<Segment> got =
      Diff(r["text1"].string, r["text2"].string, {.budget = 1s, .clock = &clock});
  EXPECT_EQ(testing::Dump(got), testing::Dump(ToSegments(r["expected"])));
}

TEST_F(DiffVectors, Properties) {
  const auto budget = Binding("property:time_budget");
  ASSERT_EQ(budget.size(), 1u);
  std::string a = (*budget[0])["text1_base"].string, b = (*budget[0])["text2_base"].string;
  for (int i = 0; i < static_cast<int>((*budget[0])["doublings"].number); ++i) a += a, b += b;
  // The budget runs out after a thousand readings of the clock.
  testing::SteppingClock clock(1ms);
  std::vector<Segment> got = Diff(a, b, {.budget = 1s, .clock = &clock});
  EXPECT_EQ(testing::Rebuild(got, Op::kRemoved), a);
  EXPECT_EQ(testing::Rebuild(got, Op::kAdded), b);

  const auto rebuild = Binding("property:rebuild");
  ASSERT_EQ(rebuild.size(), 1u);
  testing::FrozenClock frozen;
  const std::string &c = (*rebuild[0])["text1"].string, &d = (*rebuild[0])["text2"].string;
  got = Diff(c, d, {.clock = &frozen});
  EXPECT_EQ(testing::Rebuild(got, Op::kRemoved), c);
  EXPECT_EQ(testing::Rebuild(got, Op::kAdded), d);
}

}  // namespace
}  // namespace inkfold::diff
