// A server started again on the data folder of the one before it: what is
// unchanged keeps its records as they were, versions included, so that its
// clients fetch only what changed while it was down, and the accounts made
// while the one before ran are there again.
#include "server/ServerTestClient.h"
#include "server/TestServer.h"
#include "support/TempDir.h"
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <gtest/gtest.h>
#include <map>
#include <set>

using FerryTest::ServerTestClient;
using FerryTest::TestServer;
using FerryTest::TreeItem;

namespace {

std::map<std::string, TreeItem> recordsByPath(TestServer& server)
{
    std::map<std::string, TreeItem> out;
    for (const TreeItem& item : server.records("alice")) out[item.path] = item;
    return out;
}

void expectSameRecord(const TreeItem& was, const TreeItem& now)
{
    EXPECT_EQ(was.id, now.id);
    EXPECT_EQ(was.folder, now.folder);
    EXPECT_EQ(was.deleted, now.deleted);
    EXPECT_EQ(was.size, now.size);
    EXPECT_EQ(was.modified, now.modified);
    EXPECT_EQ(was.createVersion, now.createVersion);
    EXPECT_EQ(was.createPeer, now.createPeer);
    EXPECT_EQ(was.updateVersion, now.updateVersion);
    EXPECT_EQ(was.updatePeer, now.updatePeer);
    EXPECT_EQ(was.deleteVersion, now.deleteVersion);
    EXPECT_EQ(was.friendly, now.friendly);
    EXPECT_EQ(was.flags, now.flags);
    EXPECT_EQ(was.attribs, now.attribs);
    EXPECT_EQ(was.earlierLives, now.earlierLives);
}

} // namespace

TEST(TestServerRestart, UnchangedItemsKeepTheirRecordsAcrossARestart)
{
    FerryTest::TempDir data;
    TestServer::Options options;
    options.dataDir = data.path();
    std::map<std::string, TreeItem> before;
    long long newest = 0;
    {
        TestServer first(options);
        first.addAccount("alice", "pw");
        first.loadFromDisk();
        ASSERT_TRUE(first.putFile("alice", "/alice/Docs/a.txt", "aaa", 1600000000));
        ASSERT_TRUE(first.putFile("alice", "/alice/Docs/b.txt", "bbb", 1600000001));
        ASSERT_TRUE(first.putFile("alice", "/alice/Docs/c d%\t.txt", "a name with odd bytes", 1600000002));
        ASSERT_TRUE(first.putFile("alice", "/alice/Docs/Sub/e.txt", "eee", 1600000003));
        ASSERT_TRUE(first.setItemMeta("alice", "/alice/Docs/Sub/e.txt", "Laptop", "READONLY", "x,"));
        ASSERT_TRUE(first.putFile("alice", "/alice/Docs/again.txt", "first life", 1600000004));
        ASSERT_TRUE(first.removeItem("alice", "/alice/Docs/again.txt"));
        ASSERT_TRUE(first.putFile("alice", "/alice/Docs/again.txt", "second life", 1600000005));
        ASSERT_TRUE(first.putFile("alice", "/alice/Docs/gone.txt", "ggg", 1600000006));
        ASSERT_TRUE(first.removeItem("alice", "/alice/Docs/gone.txt"));
        ASSERT_TRUE(first.putFile("alice", "/alice/Docs/moved.txt", "mmm", 1600000007));
        before = recordsByPath(first);
        newest = first.state().versions().last();
        std::string err;
        ASSERT_TRUE(first.saveRecords(err)) << err;
        first.stop();
    }
    ASSERT_EQ(1u, before.count("/alice/Docs/c d%\t.txt"));
    ASSERT_EQ(1u, before["/alice/Docs/again.txt"].earlierLives.size());

    // While the server is down: one file edited, one removed, one added, and
    // a line of the records file that no server wrote.
    const std::string files = data / "accounts/alice/files";
    {
        Poco::FileOutputStream out(files + "/alice/Docs/b.txt", std::ios::trunc);
        out << "edited while the server was down";
    }
    Poco::File(files + "/alice/Docs/moved.txt").remove();
    {
        Poco::FileOutputStream out(files + "/alice/Docs/new.txt", std::ios::trunc);
        out << "new";
    }
    {
        Poco::FileOutputStream out(data / "accounts/alice/records.txt", std::ios::app);
        out << "not a record\n";
    }

    TestServer second(options);
    second.addAccount("alice", "pw");
    second.loadFromDisk();
    std::map<std::string, TreeItem> after = recordsByPath(second);
    std::set<std::string> changed;
    for (const auto& entry : after)
    {
        if (entry.second.updateVersion > newest)
        {
            changed.insert(entry.first);
            continue;
        }
        SCOPED_TRACE(entry.first);
        ASSERT_EQ(1u, before.count(entry.first));
        expectSameRecord(before[entry.first], entry.second);
    }
    EXPECT_EQ((std::set<std::string>{"/alice/Docs/b.txt", "/alice/Docs/moved.txt", "/alice/Docs/new.txt"}), changed);
    for (const auto& entry : before) EXPECT_EQ(1u, after.count(entry.first)) << entry.first;
    EXPECT_TRUE(after["/alice/Docs/moved.txt"].deleted);
    EXPECT_FALSE(after["/alice/Docs/b.txt"].deleted);
    EXPECT_EQ(32, after["/alice/Docs/b.txt"].size);
    EXPECT_FALSE(after["/alice/Docs/new.txt"].deleted);
    EXPECT_TRUE(after["/alice/Docs/gone.txt"].deleted);

    // Later changes are stamped after every kept version.
    ASSERT_TRUE(second.putFile("alice", "/alice/Docs/later.txt", "later"));
    TreeItem later;
    ASSERT_TRUE(second.item("alice", "/alice/Docs/later.txt", later));
    EXPECT_GT(later.createVersion, newest);
}

// Accounts made while the server ran (through the admin endpoint, a script's
// way, or the test API) are there again when a server starts on the same
// data folder, with their passwords and their files; a password changed
// meanwhile is the one kept, and an account the new server is given again
// takes the password it is given.
TEST(TestServerRestart, AccountsMadeWhileItRanAreKeptWithTheirPasswords)
{
    FerryTest::TempDir data;
    TestServer::Options options;
    options.dataDir = data.path();
    const std::string oddPassword = "p&w=\t%0A x";
    {
        TestServer first(options);
        first.addAccount("alice", "pw");
        first.loadFromDisk();
        first.enableAdmin("tok");
        ServerTestClient admin(first.url());
        for (const auto& account : std::vector<std::pair<std::string, std::string>>{
                 {"bob", "bob's pw"}, {"Eve Smith", oddPassword}, {"carol", "old"}, {"carol", "new"}})
        {
            const auto reply = admin.post("/admin/account", "token=tok&name=" + ServerTestClient::encode(account.first) +
                                                                 "&password=" + ServerTestClient::encode(account.second));
            ASSERT_EQ(200, reply.status) << account.first;
        }
        first.addAccount("dave@example.com", "dave's pw");
        ASSERT_TRUE(first.putFile("bob", "/bob/Docs/a.txt", "hello", 1600000000));
        first.stop();
    }

    TestServer second(options);
    second.addAccount("alice", "changed");
    second.loadFromDisk();
    const struct
    {
        const char* user;
        std::string password;
        bool accepted;
    } logins[] = {
        {"bob", "bob's pw", true},
        {"Eve Smith", oddPassword, true},
        {"carol", "new", true},
        {"carol", "old", false},
        {"dave@example.com", "dave's pw", true},
        {"alice", "changed", true},
        {"alice", "pw", false},
        {"nobody", "", false},
    };
    for (const auto& login : logins)
    {
        ServerTestClient client(second.url());
        EXPECT_EQ(login.accepted, client.login(login.user, login.password)) << login.user << " " << login.password;
    }
    std::string content;
    ASSERT_TRUE(second.readFile("bob", "/bob/Docs/a.txt", content));
    EXPECT_EQ("hello", content);
}
