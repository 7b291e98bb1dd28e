#pragma once
// What the paired benchmarks share: each comparison runs its baseline and its
// subject in turns (which goes first alternates from pair to pair), each run
// in a child process of its own so that both start from the same heap; every
// pair gives one ratio, and the median of the ratios and their spread are
// printed. Times are CPU time of the running thread, which the other load of a
// shared machine disturbs far less than the clock; memory is resident memory
// as the kernel counts it.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace FerryBench {

inline double CpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A line of /proc/self/status in KiB (VmRSS now, VmHWM its peak); -1 when absent.
inline long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
    {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

// The peak (VmHWM) counts from here: "5" resets the kernel's high-water mark.
inline void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value below which `share` of the sorted values lie (nearest rank).
inline double Quantile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[rank];
}

// One measured quantity of a comparison, pair by pair.
struct Phase
{
    const char* name;
    const char* unit;
    std::vector<double> baseline;
    std::vector<double> subject;
    std::vector<double> ratio;

    void add(double b, double s)
    {
        // A phase too short for the clock counts as 1 µs.
        b = std::max(b, 1e-3);
        s = std::max(s, 1e-3);
        baseline.push_back(b);
        subject.push_back(s);
        ratio.push_back(s / b);
    }

    // Met when the median ratio is within the target; a target of 0 gives no verdict.
    bool print(double target) const
    {
        std::printf("  %-9s %9.1f %-3s %9.1f %-3s   ratio %5.3fx   spread %5.3f..%5.3f, middle half %5.3f..%5.3f",
            name, Median(baseline), unit, Median(subject), unit, Median(ratio), Quantile(ratio, 0), Quantile(ratio, 1),
            Quantile(ratio, 0.25), Quantile(ratio, 0.75));
        if (target <= 0)
        {
            std::printf("\n");
            return true;
        }
        const bool met = Median(ratio) <= target;
        std::printf("   target <= %.2fx: %s\n", target, met ? "met" : "MISSED");
        return met;
    }
};

// Runs `work` in a child process; what it fills in comes back through a pipe.
// Throws std::runtime_error when the run throws or does not finish.
template <typename Result>
Result InChild(const char* name, const std::function<void(Result&)>& work)
{
    static_assert(std::is_trivially_copyable<Result>::value, "a result crosses a pipe as bytes");
    struct Message
    {
        Result result;
        char error[256];
    };
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0)
    {
        ::close(fds[0]);
        Message message{};
        try
        {
            work(message.result);
        }
        catch (const std::exception& e)
        {
            std::snprintf(message.error, sizeof message.error, "%s", e.what());
        }
        catch (...)
        {
            std::snprintf(message.error, sizeof message.error, "an exception of unknown type");
        }
        const bool sent = ::write(fds[1], &message, sizeof message) == static_cast<ssize_t>(sizeof message);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    Message message{};
    const bool received = ::read(fds[0], &message, sizeof message) == static_cast<ssize_t>(sizeof message);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(name) + ": the run did not finish");
    if (message.error[0] != 0)
        throw std::runtime_error(std::string(name) + ": " + message.error);
    return message.result;
}

// Runs `pairs` pairs, the baseline first in even pairs and the subject first
// in odd ones; hands each pair's results to `add` as (baseline, subject).
template <typename Result, typename Add>
void RunPairs(int pairs, const std::function<Result()>& baseline, const std::function<Result()>& subject, Add add)
{
    for (int pair = 0; pair < pairs; ++pair)
    {
        Result b;
        Result s;
        if (pair % 2 == 0)
        {
            b = baseline();
            s = subject();
        }
        else
        {
            s = subject();
            b = baseline();
        }
        add(b, s);
    }
}

} // namespace FerryBench
