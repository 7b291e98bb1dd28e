/*
 * Runs work in a forked child, brings its result back through a pipe, and condenses repeated
 * figures into text. The child fills its own copy of the buffer, so the parent sees only the bytes
 * sent. The memory helpers act on the calling process, so a child's figures must be taken inside
 * its work.
 */
#include "support/BenchProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace FerryBench {

bool runInChild(void* result, std::size_t size, const std::function<void(void*)>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // Nothing buffered may be written twice, by parent and child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0)
    {
        ::close(fds[0]);
        work(result);
        // _exit skips the usual flush and the exit handlers inherited from the parent, so output
        // is flushed by hand.
        std::fflush(nullptr);
        const ssize_t written = ::write(fds[1], result, size);
        ::_exit(written == static_cast<ssize_t>(size) ? 0 : 1);
    }
    ::close(fds[1]);
    // With the write end closed above, a child that dies before writing gives end of file here,
    // not an endless wait.
    const ssize_t got = ::read(fds[0], result, size);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got == static_cast<ssize_t>(size) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
    {
        // The colon forces a match of the whole name: "VmR" does not match "VmRSS:".
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string medianAndRange(const std::vector<double>& values, const char* format)
{
    if (values.empty())
        return "-";
    const auto range = std::minmax_element(values.begin(), values.end());
    // format must take one double: "%.1f" with values 1, 2, 6 gives "2.0 (1.0..6.0)".
    const std::string pattern = std::string(format) + " (" + format + ".." + format + ")";
    char text[160];
    std::snprintf(text, sizeof text, pattern.c_str(), median(values), *range.first, *range.second);
    return text;
}

} // namespace FerryBench
