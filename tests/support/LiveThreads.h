#pragma once
// The threads of this process as the kernel counts them. A thread is gone
// from the count once it has ended, whether or not anyone joined it: a test
// can wait for a thread's end without taking part in it, and so without
// giving the code under test the order a join would.
#include <dirent.h>
#include <chrono>
#include <thread>

namespace FerryTest {

inline int liveThreads()
{
    // A sanitizer starts a thread of its own with the first thread made:
    // that one comes before the count, not in the middle of a test.
    static const bool runtimeThreadsMade = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)runtimeThreadsMade;
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task"))
    {
        while (struct dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] == '.' ? 0 : 1;
        ::closedir(tasks);
    }
    return count;
}

// Waits until no more than `count` threads are left; false when the limit
// passed first.
inline bool threadsDownTo(int count, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (liveThreads() > count)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace FerryTest
