#pragma once
// What the benchmarks share: runs in child processes that all start from the
// same process, the resident memory of a process as the kernel counts it, and
// the median and spread of the ratios of paired runs.
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace FerryBench {

// Runs work in a child process and copies back the size bytes at result that
// it filled in. False when the child did not finish or did not send them all.
bool runInChild(void* result, std::size_t size, const std::function<void(void*)>& work);

// The same for a plain struct, which crosses the pipe byte for byte.
template <typename Result>
bool inChild(Result& result, const std::function<void(Result&)>& work)
{
    static_assert(std::is_trivially_copyable<Result>::value, "a result crosses a pipe as bytes");
    return runInChild(&result, sizeof result, [&work](void* filled) { work(*static_cast<Result*>(filled)); });
}

// A line of /proc/self/status ("VmRSS", "VmHWM"), in KiB; -1 when missing.
long statusKiB(const char* field);
// Starts the peak resident size (VmHWM) afresh from the current one.
void resetPeak();

double median(std::vector<double> values);
// "median (min..max)", each number printed with format.
std::string medianAndRange(const std::vector<double>& values, const char* format);

} // namespace FerryBench
