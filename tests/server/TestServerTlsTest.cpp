/*
 * Starts two HTTPS test servers and checks that a strict client talks to one of them only when it
 * holds that server's CA. The account and the file are set directly on the server, then read back
 * over TLS, so both ways in must show the same state.
 */
#include "server/ServerTestClient.h"
#include "server/TestServer.h"
#include <Poco/Net/NetSSL.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

using FerryTest::ServerTestClient;
using FerryTest::TestServer;

namespace {

// With strict verification and the default CAs left out, caFile alone decides which server
// certificates pass.
Poco::Net::Context::Ptr strictClient(const std::string& caFile)
{
    Poco::Net::Context::Params params;
    params.caLocation = caFile;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.loadDefaultCAs = false;
    return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
}

} // namespace

TEST(TestServerTls, TwinServesTheSameStateToClientsTrustingItsCa)
{
    Poco::Net::initializeSSL();
    {
        // This inner block ends the servers, clients and contexts before uninitializeSSL runs
        // below.
        TestServer server;
        TestServer other;
        ASSERT_TRUE(server.startHttps());
        ASSERT_TRUE(other.startHttps());
        server.addAccount("alice", "pw");
        ASSERT_TRUE(server.putFile("alice", "/alice/a.txt", "over tls"));

        ServerTestClient trusting(server.httpsUrl(), strictClient(server.caFile()));
        ASSERT_TRUE(trusting.login("alice", "pw"));
        auto got = trusting.get("/core/downloadfile?filepath=%2Falice&filename=a.txt&redirect=1");
        EXPECT_EQ(200, got.status);
        EXPECT_EQ("over tls", got.body);
        auto recorded = server.recorder().forPath("/core/downloadfile");
        ASSERT_EQ(1u, recorded.size());
        EXPECT_TRUE(recorded[0].secure);

        // A client that trusts another test CA refuses this server.
        ServerTestClient wary(server.httpsUrl(), strictClient(other.caFile()));
        auto refused = wary.get("/core/serverts");
        // The refusal shows as a failed exchange, not as an HTTP status.
        EXPECT_TRUE(refused.failed);

        Poco::TemporaryFile copy;
        ASSERT_TRUE(server.writeCaFile(copy.path()));
        ServerTestClient fromCopy(server.httpsUrl(), strictClient(copy.path()));
        EXPECT_EQ(200, fromCopy.get("/core/serverts").status);
    }
    Poco::Net::uninitializeSSL();
}
