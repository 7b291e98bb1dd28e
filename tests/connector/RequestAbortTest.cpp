// Cutting the requests under way when the program stops: a request the
// server holds ends at once, later requests fail without a connection, and
// clear() lets requests run again.
#include <chrono>
#include <future>
#include <thread>
#include <gtest/gtest.h>

#include "ConnectorServerFixture.h"
#include "connector/RequestAbort.h"

using Quellstor::RequestAbort;

namespace {

class RequestAbortTest : public FerryTest::ConnectorServerFixture
{
protected:
    ~RequestAbortTest() override { RequestAbort::clear(); }
};

TEST_F(RequestAbortTest, ARequestTheServerHoldsEndsAtOnceAndLaterOnesDoNotConnect)
{
    auto c = loggedIn();
    server.addFault(FerryTest::Fault::delay("/core/getsystemstatus", 60000));
    auto status = std::async(std::launch::async, [&c] {
        RecordList records;
        const auto started = std::chrono::steady_clock::now();
        const bool done = c->getServerStatus(records, true);
        return std::make_pair(done, std::chrono::steady_clock::now() - started);
    });
    // By now the request waits for its answer (a cut before its connect
    // would refuse the connect instead; either way it ends at once).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RequestAbort::abortAll();
    ASSERT_EQ(std::future_status::ready, status.wait_for(std::chrono::seconds(10)));
    const auto outcome = status.get();
    EXPECT_FALSE(outcome.first);
    EXPECT_LT(outcome.second, std::chrono::seconds(10));

    server.recorder().clear();
    RecordList records;
    EXPECT_FALSE(c->getServerStatus(records, true));
    EXPECT_TRUE(server.recorder().all().empty());

    RequestAbort::clear();
    EXPECT_TRUE(c->getServerStatus(records, true));
}

} // namespace
