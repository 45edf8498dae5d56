#pragma once
// How many CPUs this process may really use: the CPUs of its affinity mask
// (taskset, a cpuset), lowered to the cgroup v2 CPU quota ("cpu.max") of
// its own cgroup or any cgroup above it, where one is set. Never below one.

#include <optional>
#include <string>
#include <string_view>

namespace inkfold::net {

// The usable CPUs, read from the system on each call.
unsigned UsableCpuCount();

namespace detail {

// The cgroup v2 path in the text of /proc/self/cgroup (the "0::<path>"
// line), or nothing when the process is in no v2 hierarchy.
std::optional<std::string> CgroupV2Path(std::string_view proc_self_cgroup);

// The CPUs a cpu.max text allows ("<quota> <period>", quota "max" for no
// limit): the quota over the period, rounded down so the threads are never
// throttled, and at least one. Nothing for no limit or unreadable text.
std::optional<unsigned> CpuMaxLimit(std::string_view cpu_max);

// `affinity` lowered to `quota` where set, never below one.
unsigned CombineCpuCounts(unsigned affinity, std::optional<unsigned> quota);

}  // namespace detail
}  // namespace inkfold::net
