/*
 * Checks how the number of usable CPUs is worked out: the cgroup path and CPU quota are parsed
 * from text, the quota is combined with the affinity count, and a last test runs the whole on a
 * real affinity mask.
 */
#include "lib/net/cpu_count.h"

#include <gtest/gtest.h>

#include "support/one_cpu.h"

namespace inkfold::net {
namespace {

TEST(CpuCount, CgroupV2PathFromProcSelfCgroup) {
  struct Case {
    std::string_view text;
    std::optional<std::string> path;
  };
  // A line counts when its hierarchy number is exactly 0 and its controller list is empty, so
  // 10::/not/v2 gives nothing.
  const Case cases[] = {
      {"0::/\n", "/"},
      {"0::/system.slice/inkfold.service\n", "/system.slice/inkfold.service"},
      // Hybrid: v1 controllers listed before the v2 line.
      {"12:cpu,cpuacct:/user.slice\n4:memory:/x\n0::/user.slice/session-2.scope\n",
       "/user.slice/session-2.scope"},
      {"0::/no/line/feed", "/no/line/feed"},
      // v1 only, or nothing readable.
      {"9:name=systemd:/\n1:cpu:/\n", std::nullopt},
      {"", std::nullopt},
      {"10::/not/v2\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::CgroupV2Path(c.text), c.path) << c.text;
}

TEST(CpuCount, CpuMaxLimit) {
  struct Case {
    std::string_view text;
    std::optional<unsigned> cpus;
  };
  // The text is quota, then period, and the limit is their quotient: 200000 / 100000 is 2. A zero
  // period or a missing number means no limit.
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2u},
      {"150000 100000", 1u},   // rounded down: 2 threads would be throttled
      {"50000 100000\n", 1u},  // half a CPU still gets one thread
      {"1600000 100000\n", 16u},
      {"100000 0\n", std::nullopt},
      {"", std::nullopt},
      {"100000\n", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"abc 100000\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::CpuMaxLimit(c.text), c.cpus) << c.text;
}

TEST(CpuCount, QuotaLowersAffinityAndNeverBelowOne) {
  EXPECT_EQ(detail::CombineCpuCounts(15, std::nullopt), 15u);
  EXPECT_EQ(detail::CombineCpuCounts(15, 2u), 2u);
  EXPECT_EQ(detail::CombineCpuCounts(2, 8u), 2u);
  // An affinity count of 0 is raised to 1, so a caller gets at least one thread.
  EXPECT_EQ(detail::CombineCpuCounts(0, std::nullopt), 1u);
}

TEST(CpuCount, FollowsTheAffinityMask) {
  unsigned count = 0;
  {
    testing::OneCpu one;
    ASSERT_TRUE(one.ok());
    count = UsableCpuCount();
  }
  // With one CPU in the mask, a quota cannot change the answer: it may lower the count, but not
  // below 1.
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace inkfold::net
