/*
 * Works out how many CPUs the process may use: the smaller of its affinity count and its cgroup v2
 * quota, but at least 1. Each call reads both afresh. The quota side takes the cgroup path from
 * /proc, then checks cpu.max there and in each ancestor; a missing or unlimited file sets no
 * limit.
 */
#include "lib/net/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <thread>

namespace inkfold::net {
namespace {

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, which both parsers turn into nullopt.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

// The smallest quota on the way from the process's cgroup up to the root
// of the hierarchy mounted at /sys/fs/cgroup (a container sees its own
// cgroup as the root, with the limit in /sys/fs/cgroup/cpu.max).
std::optional<unsigned> quotaCount() {
  const auto path = detail::CgroupV2Path(readFile("/proc/self/cgroup"));
  if (!path) return std::nullopt;
  std::optional<unsigned> lowest;
  std::string dir = *path;
  for (;;) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (auto limit = detail::CpuMaxLimit(readFile("/sys/fs/cgroup" + dir + "/cpu.max"))) {
      lowest = lowest ? std::min(*lowest, *limit) : *limit;
    }
    if (dir.empty()) break;
    // "/a/b" becomes "/a", then "", which reads the root's file and ends the loop. CgroupV2Path
    // returns only paths starting with "/", so rfind finds a slash here.
    dir.erase(dir.rfind('/'));
  }
  return lowest;
}

bool parseNumber(std::string_view text, unsigned long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text, so trailing characters fail as overflow does.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

namespace detail {

std::optional<std::string> CgroupV2Path(std::string_view text) {
  // Each line is "<hierarchy id>:<controllers>:<path>"; v2 is "0::<path>".
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.substr(0, 3) == "0::" && line.size() > 3 && line[3] == '/') {
      return std::string(line.substr(3));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<unsigned> CpuMaxLimit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  unsigned long long quota = 0, period = 0;
  if (!parseNumber(text.substr(0, blank), quota)) return std::nullopt;  // "max" or junk
  if (!parseNumber(text.substr(blank + 1), period) || period == 0) return std::nullopt;
  // Rounds down: "250000 100000" gives 2, while "50000 100000" gives 0, which the clamp raises to
  // 1.
  const unsigned long long cpus = quota / period;
  return static_cast<unsigned>(std::clamp<unsigned long long>(cpus, 1, 1u << 16));
}

unsigned CombineCpuCounts(unsigned affinity, std::optional<unsigned> quota) {
  const unsigned count = quota ? std::min(affinity, *quota) : affinity;
  return std::max(1u, count);
}

}  // namespace detail

unsigned UsableCpuCount() { return detail::CombineCpuCounts(affinityCount(), quotaCount()); }

}  // namespace inkfold::net
