// What the first login asks of a server: the sync plug-in and the OS tag.
#include <gtest/gtest.h>

#include "app/ServerChecks.h"
#include "server/Fault.h"
#include "server/TestServer.h"

namespace {

using Varmel::Sync::checkForSyncPlugin;
using Varmel::Sync::getBackendOS;

class ServerChecksTest : public ::testing::Test
{
protected:
    ServerChecksTest() { server.addAccount("ann", "pw"); }

    RecordList settings(const std::string& password)
    {
        return RecordList{RecordPtr(new Record{{"url", server.url()}, {"profile", "ann"}, {"password", password}})};
    }

    FerryTest::TestServer server;
};

TEST_F(ServerChecksTest, ALoggedInServerIsAskedForItsPluginsAndItsOS)
{
    RecordList record = settings("pw");
    Quellstor::QSConnector connector(record, true, "Client", {});
    ASSERT_TRUE(connector.Authenticate(true, false));
    EXPECT_TRUE(checkForSyncPlugin(connector, record));
    EXPECT_EQ("VARMEL_CLOUD", getBackendOS(connector));

    server.setStatusField("OS", "OTHER");
    EXPECT_EQ("OTHER", getBackendOS(connector));

    // A server whose plug-in list cannot be had has no sync plug-in; one
    // without a status answer has no OS tag.
    server.addFault(FerryTest::Fault::refuse("/core/getpluginlaunchlist"));
    server.addFault(FerryTest::Fault::answer("/core/getsystemstatus", 500));
    EXPECT_FALSE(checkForSyncPlugin(connector, record));
    EXPECT_EQ("", getBackendOS(connector));
}

TEST_F(ServerChecksTest, WithoutALoginNothingIsAsked)
{
    RecordList record = settings("wrong");
    Quellstor::QSConnector connector(record, true, "Client", {});
    EXPECT_FALSE(connector.Authenticate(true, false));
    const std::size_t requests = server.recorder().count();
    EXPECT_FALSE(checkForSyncPlugin(connector, record));
    EXPECT_EQ("", getBackendOS(connector));
    EXPECT_EQ(requests, server.recorder().count());
}

TEST(RemoteManagementAddressTest, HttpsAnywhereOrPlainHttpOnThisMachineOnly)
{
    const struct
    {
        const char* url;
        bool allowed;
    } rows[] = {
        {"https://files.example.com", true},
        {"HTTPS://Files.Example.com:8443/", true},
        {"http://127.0.0.1:34567", true},
        {"http://127.8.9.10", true},
        {"http://localhost:8080/", true},
        {"http://LOCALHOST", true},
        {"http://[::1]:8080", true},
        {"http://files.example.com", false},
        {"http://10.0.0.5", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"http://[::ffff:10.0.0.5]", false},
        {"files.example.com", false},
        {"ftp://127.0.0.1", false},
        {"https://", false},
        {"", false},
        {"http://[::1", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.allowed, Varmel::Sync::isRemoteManagementAddress(row.url)) << row.url;
}

// An address is read as its scheme, host and port; one whose user part holds
// what ends a server's name, or that is no address at all, is named in words
// that show nothing of its user part.
TEST(ServerAddressTest, AnAddressThatCannotBeReadIsNamedWithoutItsUserPart)
{
    const struct
    {
        const char* url;
        const char* problem; // "": the address can be read
    } rows[] = {
        {"http://127.0.0.1:18281", ""},
        {"https://files.example.com/base?x=1#y", ""},
        {"http://alice:S3cret@127.0.0.1:18281", ""},
        {"http://alice:p@ss@127.0.0.1:18281", ""},
        {"http://alice:Pw0q%2Ftail@127.0.0.1:18281", ""},
        // Without a scheme the login says what is missing.
        {"127.0.0.1:18281", ""},
        {"http://alice:Pw0q/tail@127.0.0.1:18281", "an \"@\" follows a \"/\", \"#\" or \"?\" in http://...@127.0.0.1:18281"},
        {"http://alice:Pw0q#tail@127.0.0.1:18281", "an \"@\" follows a \"/\", \"#\" or \"?\" in http://...@127.0.0.1:18281"},
        {"http://alice:Pw0q?tail@127.0.0.1:18281", "an \"@\" follows a \"/\", \"#\" or \"?\" in http://...@127.0.0.1:18281"},
        // The password's own "@" stands before the "/": the last "@" counts.
        {"http://alice:Pw@0q/tail@127.0.0.1:18281", "an \"@\" follows a \"/\", \"#\" or \"?\" in http://...@127.0.0.1:18281"},
        // A host and port of their own in the part before the "/".
        {"https://alice:1234/tail@host", "an \"@\" follows a \"/\", \"#\" or \"?\" in https://...@host"},
        {"alice:Pw0q/tail@127.0.0.1:18281", "an \"@\" follows a \"/\", \"#\" or \"?\" in ...@127.0.0.1:18281"},
        {"https://host/Docs@Work", "an \"@\" follows a \"/\", \"#\" or \"?\" in https://...@Work"},
        {"http://127.0.0.1:99x", "http://127.0.0.1:99x (Bad URI syntax: bad or invalid port number: 99x)"},
        {"http://alice:S3cret@127.0.0.1:99x", "http://127.0.0.1:99x is no address of the form http://host:port"},
    };
    for (const auto& row : rows)
    {
        const std::string problem = Varmel::Sync::serverAddressProblem(row.url);
        EXPECT_EQ(row.problem, problem.substr(0, problem.find(". "))) << row.url;
        for (const char* secret : {"alice", "S3cret", "Pw0q", "tail", "1234"})
            EXPECT_EQ(std::string::npos, problem.find(secret)) << row.url;
    }
}

} // namespace
