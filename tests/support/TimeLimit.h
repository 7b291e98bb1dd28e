#pragma once
// A time limit of a test's own, for a test that can only hang when its fault
// is back: when the limit passes before the object goes, the test program
// ends at once with a message naming the test, instead of waiting for the
// outer time-out. A hung thread cannot be taken back, so nothing else is safe.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace FerryTest {

class TimeLimit
{
public:
    explicit TimeLimit(std::chrono::seconds limit);
    ~TimeLimit();
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watch;
};

} // namespace FerryTest
