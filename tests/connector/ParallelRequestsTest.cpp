// A few requests side by side, each on a copy of one connector that keeps its
// connection.
#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "connector/ParallelRequests.h"

using Quellstor::ParallelRequests;
using Quellstor::QSConnector;

namespace {

class ParallelRequestsTest : public FerryTest::ConnectorServerFixture
{
protected:
    std::string folder() const { return std::string("/") + USER; }

    // How many requests each connection carried.
    std::map<std::string, int> perConnection()
    {
        std::map<std::string, int> out;
        for (const FerryTest::RecordedRequest& request : requests())
            ++out[request.client];
        return out;
    }
};

} // namespace

// Three requests are on their way at once (each waits, before it goes, until
// all three have started: one after the other, they never would), and the
// next three go on the same three connections.
TEST_F(ParallelRequestsTest, AFewRequestsGoAtOnceEachOnAKeptConnectionOfItsOwn)
{
    auto c = loggedIn();
    std::atomic<int> started{0};
    std::atomic<int> answered{0};
    std::atomic<bool> together{true};
    {
        ParallelRequests side(*c, 3);
        ASSERT_EQ(3u, side.width());
        for (int i = 0; i < 3; ++i)
            side.start([&](QSConnector& copy) {
                ++started;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (started < 3 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                together = together && started == 3;
                if (copy.remoteFileExists(folder()))
                    ++answered;
            });
        side.waitForAll();
        EXPECT_TRUE(together);
        EXPECT_EQ(3, answered);
        for (int i = 0; i < 3; ++i)
            side.start([&](QSConnector& copy) {
                if (copy.remoteFileExists(folder()))
                    ++answered;
            });
    }
    EXPECT_EQ(6, answered);
    const std::map<std::string, int> connections = perConnection();
    EXPECT_LE(connections.size(), 3u);
    int requests = 0;
    for (const auto& connection : connections)
        requests += connection.second;
    EXPECT_EQ(6, requests);
}

// A request that throws ends like any other: the set goes on and its owner
// waits for it as for the rest.
TEST_F(ParallelRequestsTest, ARequestThatThrowsEndsLikeAnyOther)
{
    auto c = loggedIn();
    ParallelRequests side(*c, 2);
    std::atomic<int> answered{0};
    side.start([](QSConnector&) { throw std::runtime_error("broken"); });
    side.start([](QSConnector&) { throw Poco::IOException("broken"); });
    for (int i = 0; i < 4; ++i)
        side.start([&](QSConnector& copy) {
            if (copy.remoteFileExists(folder()))
                ++answered;
        });
    side.waitForAll();
    EXPECT_EQ(4, answered);
}

// The owner logged in again: the copies take its new session, and leave the
// connections of the old one.
TEST_F(ParallelRequestsTest, TheCopiesFollowTheOwnersNewLogin)
{
    auto c = loggedIn();
    ParallelRequests side(*c, 1);
    std::atomic<int> answered{0};
    auto ask = [&](QSConnector& copy) {
        if (copy.remoteFileExists(folder()))
            ++answered;
    };
    side.start(ask);
    side.waitForAll();
    ASSERT_TRUE(c->Authenticate(true, false));
    const std::string session = c->getCookies().front().getValue();
    server.recorder().clear();
    side.follow(*c);
    side.start(ask);
    side.waitForAll();
    EXPECT_EQ(2, answered);
    const std::vector<FerryTest::RecordedRequest> sent = requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent.front().header("Cookie").find(session));
}
