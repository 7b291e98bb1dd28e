// The server-status refresh and the client health report.
#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "offline/FOOfflineDB.h"
#include "server/Fault.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"
#include "support/LogCapture.h"
#include "worker/UiEventRecorder.h"

namespace FerryTest {
namespace {

// Exercises the refresh of policies from the server and the health report built from the local
// state. The refresh tests store an account, set fields on the test server, call
// updateServerStatus() and compare the local settings. The report tests arrange settings, jobs or
// activities and read the result through report(), which turns the XML into a map from entry name
// to value. Escapes such as &amp; are left in those values, so the expected texts contain them
// too.
class FSAppRunnerStatusTest : public AppFixture
{
protected:
    // Both pointers are optional, so a caller takes only the answers it needs. Reading an entry
    // the report does not hold gives an empty text, because the map creates it on access.
    std::map<std::string, std::string> report(std::string* code = nullptr, bool* accountKnown = nullptr)
    {
        std::string status, xml;
        const bool known = runner->getRMCHealthStatus(status, xml);
        if (code)
            *code = status;
        if (accountKnown)
            *accountKnown = known;
        std::map<std::string, std::string> entries;
        std::string::size_type at = 0;
        // Walks the records from left to right and moves on from the end of each value, so a
        // record is read once.
        while ((at = xml.find("<record><name>", at)) != std::string::npos)
        {
            const auto nameEnd = xml.find("</name><value>", at);
            const auto valueEnd = xml.find("</value></record>", nameEnd);
            // Both "<record><name>" and "</name><value>" are 14 characters long, hence the same
            // offset for the name and for the value.
            entries[xml.substr(at + 14, nameEnd - at - 14)] = xml.substr(nameEnd + 14, valueEnd - nameEnd - 14);
            at = valueEnd;
        }
        return entries;
    }
};

TEST_F(FSAppRunnerStatusTest, AFullRefreshCopiesTheServerPoliciesAndFormats)
{
    build();
    storeAccount();
    // Both settings start filled and the server sends both empty, which shows the two rules apart:
    // an empty folder name is ignored, while empty upload restrictions replace the old ones.
    runner->getSyncDB()->setConfigValue("config", "networkfoldername", "Shares");
    runner->getSyncDB()->setConfigValue("config", "uploadrestrictions", "exe");
    server.setStatusField("networkfoldername", "");
    server.setStatusField("uploadrestrictions", "");
    server.setStatusField("disabledotdot", "1");
    server.setStatusField("apilevel", "12");
    server.setStatusField("dateformat", "dd/MM/yyyy");
    server.setStatusField("timeformat", "HH:mm");
    UiEventRecorder events;

    // Without the full flag the status records are stored and one event is posted, but policies
    // and the API level stay untouched.
    EXPECT_TRUE(runner->updateServerStatus(false));
    EXPECT_EQ("0", config("disabledotdot", "0"));
    EXPECT_EQ("", runner->getAPILevel());
    ASSERT_FALSE(runner->getServerStatus().empty());
    EXPECT_EQ(1, events.count(16));

    EXPECT_TRUE(runner->updateServerStatus(true));
    EXPECT_EQ("1", config("disabledotdot"));
    EXPECT_EQ("Shares", config("networkfoldername"));
    EXPECT_EQ("", config("uploadrestrictions", "<none>"));
    EXPECT_EQ("12", runner->getAPILevel());
    // The two server formats are translated and joined with a space: dd/MM/yyyy gives %d/%m/%Y and
    // HH:mm gives %H:%M.
    EXPECT_EQ("%d/%m/%Y %H:%M", setting("concatenateddatetimeformat"));
    EXPECT_EQ("VARMEL_CLOUD", (*runner->getServerStatus().front())["OS"]);
    // The test server's session cookie is none of the three login cookies.
    EXPECT_EQ("##", runner->getPackedCookies());
}

TEST_F(FSAppRunnerStatusTest, FolderNamesFromTheServerMustBeOneFolderEach)
{
    build();
    storeAccount();
    // Plain names pass, even with a space or an ampersand. Dot names and names holding either kind
    // of slash are refused, as they could lead outside the one folder.
    const struct
    {
        const char* name;
        bool taken;
    } rows[] = {{"Shares", true}, {"R&D Team", true}, {"..", false}, {".", false}, {"../../.ssh", false},
                {"a/b", false}, {"/etc", false}, {"a\\b", false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Both names are reset for each row. Otherwise a name taken in an earlier row would still
        // be there when a later row expects the default.
        runner->getSyncDB()->setConfigValue("config", "networkfoldername", "Network Folders");
        runner->getSyncDB()->setConfigValue("config", "teamfoldername", "Team Folders");
        server.setStatusField("networkfoldername", row.name);
        server.setStatusField("teamfoldername", row.name);
        // A new capture for each row starts the count at zero. A refused row logs twice, once for
        // each of the two fields.
        LogCapture log({"", "Sync"});
        EXPECT_TRUE(runner->updateServerStatus(true));
        EXPECT_EQ(row.taken ? row.name : "Network Folders", config("networkfoldername"));
        EXPECT_EQ(row.taken ? row.name : "Team Folders", config("teamfoldername"));
        EXPECT_EQ(row.taken ? 0 : 2, log.count("Refusing the server's "));
    }
}

TEST_F(FSAppRunnerStatusTest, ARefusedLoginClearsTheCookiesAndAnswersFalse)
{
    build();
    storeAccount();
    // A good login comes first so that the refusal has something to clear: the packed cookies go
    // from the two separators to an empty text.
    ASSERT_TRUE(runner->updateServerStatus(true));
    RecordList settings = account();
    (*settings.front())["password"] = "wrong";
    runner->setSettings(settings);
    LogCapture log({""});
    EXPECT_FALSE(runner->updateServerStatus(true));
    EXPECT_TRUE(log.contains("Bad Login"));
    EXPECT_EQ("", runner->getPackedCookies());

    // A server that cannot be reached is no refusal.
    server.stop();
    // The wrong password is still stored, yet the answer is true, because false is kept for a
    // login the server actually refused.
    EXPECT_TRUE(runner->updateServerStatus(true));
}

TEST_F(FSAppRunnerStatusTest, WithoutAnAccountTheReportHoldsOneWarning)
{
    build();
    std::string code;
    // Starts as true so that the false checked below must come from the call.
    bool known = true;
    auto entries = report(&code, &known);
    EXPECT_FALSE(known);
    EXPECT_EQ("2", code);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("WARNING: Account not logged in", entries["attr:Status"]);
}

TEST_F(FSAppRunnerStatusTest, TheReportDescribesSyncFoldersAndLimits)
{
    build();
    storeAccount();
    // One job of each type, to show which of them the folder entries list. Type 0 appears as
    // offline and type 1 as backup; type 2 must show up in neither.
    storeJob("/l/net", "/ann/A&B", 0, "manual");
    storeJob("/l/back", "/ann/back", 1, "manual");
    storeJob("/l/down", "/ann/down", 2, "manual");
    std::vector<std::string> paths{"/ann/Docs & Co"};
    runner->getSyncDB()->addLimitPaths(paths);
    // Selective sync is switched on together with a path, since switching it on without one is
    // reported as a problem.
    runner->getSyncDB()->setConfigValue("APP", "LIMITSYNC", "1");
    runner->getSyncDB()->setConfigValue("config", "timeactivecontrolsset", "1");
    runner->getSyncDB()->setConfigValue("config", "activesyncschedule", "Custom Schedule =1,3@08:00:00-18:00:00");
    runner->setBWData(100, -1, -1, 5, "09:00:00", "17:00:00", 2);

    std::string code;
    auto entries = report(&code);
    EXPECT_EQ("0", code);
    EXPECT_EQ("", entries["attr:Status"]);
    EXPECT_EQ("1", entries["attr:accountloggedin"]);
    EXPECT_EQ("Enabled", entries["Sync:"]);
    EXPECT_EQ("/ann/Docs &amp; Co|", entries["Selected Folders:"]);
    // Offline folders are listed by their remote path and backup folders by their local one. Each
    // item ends with a bar, even a single one.
    EXPECT_EQ("/ann/A&amp;B|", entries["Offline Folders:"]);
    EXPECT_EQ("/l/back|", entries["Backup Folders:"]);
    EXPECT_EQ("0 B, 0 files", entries["Realtime:"]);
    EXPECT_EQ("Enabled", entries["Time Active Controls:"]);
    // The day list 1,3 is written out as names, and the time range is copied unchanged.
    EXPECT_EQ("Every Monday,Every Wednesday @ 08:00:00-18:00:00", entries["Time Active Schedule:"]);
    EXPECT_EQ("Global Upload Rate Limit        : 100 KiB/s\n, Global Download Rate Limit      : No limit applied\n",
              entries["Bandwidth Limits (Global)"]);
    // Day 2 comes out as Tuesday.
    EXPECT_EQ("Every Tuesday @ 09:00:00-17:00:00\n", entries["Alternative Bandwidth Limits Schedule"]);
    EXPECT_EQ("Enabled", entries["Velto:"]);
    EXPECT_EQ("Disabled", entries["Remote Management:"]);
}

TEST_F(FSAppRunnerStatusTest, TheStatusCodeNamesTheWorstProblem)
{
    build();
    storeAccount();
    // The gate is opened before startup() so that the runner is really started when the report is
    // taken.
    runner->openStartGate();
    runner->startup(true);
    Varmel::Sync::FSActivityPtr error(new Varmel::Sync::FSActivity(
        Varmel::Sync::FSActivity::LevelNormal, Varmel::Sync::FSActivity::TypeSyncError, "failed", "/p", "p"));
    runner->getSyncDB()->activityAdd(error);
    std::string code;
    auto entries = report(&code);
    EXPECT_EQ("1", code);
    EXPECT_EQ("Recent sync errors detected", entries["attr:Status"]);

    // Selective sync is now on without any path. The sync error is still stored, but this warning
    // takes its place and raises the code to 2.
    runner->getSyncDB()->setConfigValue("APP", "LIMITSYNC", "1");
    entries = report(&code);
    EXPECT_EQ("2", code);
    EXPECT_EQ("WARNING: Selective Sync is enabled but no folders have been selected", entries["attr:Status"]);

    // Both earlier problems remain, yet the disabled state is the one reported and the code drops
    // back to 1. The choice follows an order of checks, not the highest code.
    runner->getSyncDB()->setConfigValue("config", "disablesync", "1");
    entries = report(&code);
    EXPECT_EQ("1", code);
    EXPECT_EQ("WARNING: Sync is disabled, nothing will be synced", entries["attr:Status"]);
    EXPECT_EQ("Disabled", entries["Sync:"]);
    EXPECT_EQ("", entries["Selected Folders:"]);
}

TEST_F(FSAppRunnerStatusTest, CentralManagementIsSwitchedInTheClientFile)
{
    build();
    storeAccount();
    EXPECT_FALSE(runner->isRemoteMgmtAllowed());
    runner->allowRemoteMgmt(true);
    EXPECT_TRUE(runner->isRemoteMgmtAllowed());
    EXPECT_EQ("Enabled", report()["Remote Management:"]);
    // Reads the file from disk again. The sync folder entry must still be there, so the switch
    // changes its own key and keeps the others.
    Varmel::Sync::ClientConfig file;
    ASSERT_TRUE(file.read(home + "/syncclientconfig.xml"));
    EXPECT_EQ("DEFAULT", file.stringOr("syncfolderlocation", ""));
}

} // namespace
} // namespace FerryTest
