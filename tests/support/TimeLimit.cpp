/*
 * A watcher thread sleeps on a condition until the destructor reports the end or the limit passes,
 * in which case it ends the whole process with status 1.
 */
#include "support/TimeLimit.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace FerryTest {

TimeLimit::TimeLimit(std::chrono::seconds limit)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Looked up here and copied into the thread, which then needs nothing from gtest.
    const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "this test";
    m_watch = std::thread([this, limit, name] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_done.wait_for(lock, limit, [this] { return m_finished; }))
            return;
        std::fprintf(stderr, "\n%s: FAILED: still running after its time limit of %lld s (it hangs)\n", name.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // Skips destructors and exit handlers, which could block on the hung thread.
        std::_Exit(1);
    });
}

TimeLimit::~TimeLimit()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    m_watch.join();
}

} // namespace FerryTest
