// Pushed configurations applied to the client file, the settings, the
// schedules, the selective-sync list and the offline folders; refused values;
// the exported document taken back; the advanced settings.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>

#include "app/ClientConfig.h"
#include "app/NumberSettingEdges.h"
#include "app/RemoteFixture.h"
#include "support/LogCapture.h"
#include "worker/FSWorker.h"

namespace FerryTest {
namespace {

using Varmel::Sync::ClientConfig;
using Varmel::Sync::FOOfflineJobDataPtr;

// Pushes configurations into a runner, as XML text or as ready-made records, and checks where each
// value ends up: the client file, the settings record, the sync database or the offline jobs. The
// fixture's helpers build pushed documents and read those places back. The tests seed a known
// state first, so that a value kept after a refusal can be told from one that was reset or
// applied. Later tests send an export back in, check the advanced settings and the stored proxy
// password, and run saves and reads from two threads at once.
const char* const APPLIED =
    "New configuration has been applied remotely, a restart of the app is recommended to apply all changes!";

class FSAppRunnerPushedConfigTest : public RemoteFixture
{
protected:
    // Reads the file from disk at each call, so a check sees what was really saved and not a value
    // the runner holds in memory. An unreadable file fails the test here.
    ClientConfig clientFile()
    {
        ClientConfig file;
        EXPECT_TRUE(file.read(home + "/syncclientconfig.xml"));
        return file;
    }
    std::string row(const std::string& name) { return config(name); }
    std::string limitSync() { return runner->getSyncDB()->getConfigValue("APP", "LIMITSYNC", "0"); }
    // Clears the stored paths before adding, so the list is exactly the one given, whatever an
    // earlier step left behind.
    void selectiveSyncOn(const std::vector<std::string>& paths)
    {
        runner->getSyncDB()->setConfigValue("APP", "LIMITSYNC", "1");
        std::vector<std::string> copy = paths;
        runner->getSyncDB()->clearAllLimitPaths();
        runner->getSyncDB()->addLimitPaths(copy);
    }
    // A job line as the pushed document carries it.
    static std::string entry(const std::string& local, const std::string& remote, int type, bool email = false)
    {
        // Seven fields: local path, remote path, type, schedule, recurse, remote delete, e-mail.
        // For example entry("/a", "/b", 1, true) gives "/a|/b|1|manual|1|0|1". The export test
        // shows the same order with other flag values.
        return local + "|" + remote + "|" + std::to_string(type) + "|manual|1|0|" + (email ? "1" : "0");
    }
    static std::string document(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        // Values go in unescaped, so callers must not pass text holding & or <. The ferrylink
        // element sits one level down, below settings.
        std::string xml = "<settings><ferrylink>";
        for (const auto& key : keys)
            xml += "<" + key.first + ">" + key.second + "</" + key.first + ">";
        return xml + "</ferrylink></settings>";
    }
    std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(FSAppRunnerPushedConfigTest, AFullDocumentReachesEveryDestinationAndRestartsTheWorkersOnce)
{
    // The workers have to be running here, because the test compares them before and after the
    // push.
    buildAndStart();
    // Holding the old worker keeps it alive, so a new worker cannot get the same address and the
    // later pointer comparison is reliable.
    boost::shared_ptr<Varmel::Sync::FSWorker> before = runner->getSyncWorker();
    std::shared_ptr<Varmel::Sync::FSRMCWorker> rmc = runner->getRMCWorker();
    const std::string net = home + "/net";
    const std::string backup = home + "/backup";
    LogCapture log({"", "Sync"});
    // Several values are written in an unusual form on purpose: a closing bar after the last limit
    // folder, a leading zero in 0120 and a language in capitals. The checks below show how each
    // form is stored.
    runner->loadConfigFromXML(document({
        {"limitfolders", "/ann/A|/ann/B|"},
        {"offline_folder_count", "2"},
        {"offline_folder_1", entry(net, "/ann/Net", 0, true)},
        {"offline_folder_2", entry(backup, "/ann/Backup", 1)},
        {"disablenotifications", "1"},
        {"officehelperlockonedit", "0"},
        {"officehelperdisabled", "1"},
        {"showlocks", "1"},
        {"syncfrequency", "0120"},
        {"checkmodtime", "1"},
        {"checkcrc", "1"},
        {"removeunshared", "1"},
        {"maxthreads", "3"},
        {"deleteapprovalpct", "25"},
        {"skipdeleteapproval", "1"},
        {"currentlanguage", "GERMAN"},
        {"movetorecyclebin", "0"},
        {"checklockedbeforeupload", "1"},
        {"timeactivecontrolsset", "1"},
        {"activesync_daysofweek", "1,2,3,4,5"},
        {"activesync_timeofday", "08:00:00-18:00:00"},
        {"globalbwforupload", "500"},
        {"globalbwfordownload", "-1"},
        {"altbwforupload", "100"},
        {"altbwfordownload", "200"},
        {"altbwfromtime", "09:00:00"},
        {"altbwtotime", "17:00:00"},
        {"altbwschedule_dayofweek", "3"},
    }));

    // Selective sync and offline folders.
    EXPECT_EQ("1", limitSync());
    // The closing bar in the pushed value adds no empty third path.
    EXPECT_EQ((std::vector<std::string>{"/ann/A", "/ann/B"}), limitPaths());
    std::vector<FOOfflineJobDataPtr> jobs = storedJobs();
    ASSERT_EQ(2u, jobs.size());
    // The jobs are told apart by their local path, so the test does not depend on the order in
    // which they are stored.
    for (const FOOfflineJobDataPtr& job : jobs)
    {
        if (job->localLinkPath == net)
        {
            EXPECT_EQ("/ann/Net", job->remotePath);
            EXPECT_EQ(0, job->syncType);
            EXPECT_TRUE(job->sendEmail);
        }
        else
        {
            EXPECT_EQ(backup, job->localLinkPath);
            EXPECT_EQ(1, job->syncType);
            EXPECT_FALSE(job->sendEmail);
        }
    }

    // The client file, each key with its own type, and the controller's values.
    ClientConfig file = clientFile();
    // Each fallback differs from the expected value, so a key that was never written fails the
    // check instead of passing by its default.
    EXPECT_TRUE(file.boolOr("disablenotifications", false));
    EXPECT_FALSE(file.boolOr("officehelperlockonedit", true));
    EXPECT_TRUE(file.boolOr("officehelperdisabled", false));
    EXPECT_TRUE(file.boolOr("showlocks", false));
    // The file holds the number 120, while the settings record keeps the pushed text 0120; the two
    // places are checked separately for this reason.
    EXPECT_EQ(120, file.intOr("syncfrequency", 0));
    EXPECT_EQ("1", file.stringOr("checkmodtime", ""));
    EXPECT_EQ("1", file.stringOr("checkcrc", ""));
    EXPECT_TRUE(file.boolOr("removeunshared", false));
    EXPECT_EQ(3, file.intOr("maxthreads", 0));
    EXPECT_EQ("25", file.stringOr("deleteapprovalpct", ""));
    EXPECT_TRUE(file.boolOr("skipdeleteapproval", false));
    // The pushed key is currentlanguage, but the file stores it as language, in lower case.
    EXPECT_EQ("german", file.stringOr("language", ""));
    EXPECT_FALSE(file.boolOr("movetorecyclebin", true));
    EXPECT_TRUE(file.boolOr("checklockedbeforeupload", false));
    // The pushed key switches notifications off, so a value of 1 reads back as false here.
    EXPECT_FALSE(runner->showNotifications());
    EXPECT_TRUE(runner->showLocks());
    EXPECT_EQ("german", runner->getCurrentLanguage());
    EXPECT_EQ("0120", setting("syncfrequency"));
    EXPECT_EQ("3", setting("maxthreads"));
    EXPECT_EQ("1", setting("checkcrc"));
    EXPECT_EQ("1", setting("removeunshared"));
    EXPECT_EQ("1", setting("skipdeleteapproval"));
    EXPECT_EQ("0", setting("movetorecyclebin"));
    EXPECT_EQ("25", setting("deleteapprovalpct"));

    // Schedules and bandwidth.
    EXPECT_EQ("1", row("timeactivecontrolsset"));
    // Days and times arrive as two keys and are stored as one text, joined by an @ behind the
    // fixed prefix.
    EXPECT_EQ("Custom Schedule =1,2,3,4,5@08:00:00-18:00:00", row("activesyncschedule"));
    const Varmel::Sync::BandwidthControlParams bandwidth = runner->getBandwidthParams();
    EXPECT_EQ(500, bandwidth.globalUploadLimit);
    EXPECT_EQ(-1, bandwidth.globalDownloadLimit);
    EXPECT_EQ(100, bandwidth.altUploadLimit);
    EXPECT_EQ(200, bandwidth.altDownloadLimit);
    EXPECT_EQ("09:00:00", bandwidth.altFromTime);
    EXPECT_EQ("17:00:00", bandwidth.altToTime);
    EXPECT_EQ(3, bandwidth.altDayOfWeek);
    EXPECT_EQ(500, file.int64Or("globalbwforupload", 0));

    // One restart of the sync worker; the remote-management worker kept.
    EXPECT_NE(before, runner->getSyncWorker());
    EXPECT_TRUE(runner->isRunning());
    // This worker must survive the restart, so the pointer has to be the very same one and not
    // just an equal replacement.
    EXPECT_EQ(rmc, runner->getRMCWorker());
    EXPECT_EQ(1, events.count(18));
    // Once for the bandwidth, once for the restart.
    const std::vector<std::string> messages = events.texts(4);
    EXPECT_EQ(2, std::count(messages.begin(), messages.end(), APPLIED));
    EXPECT_TRUE(log.contains(" SETTING CHANGE: skipdeleteapproval 1"));
    EXPECT_TRUE(log.contains(" SETTING CHANGE: syncfrequency 0120"));
    EXPECT_TRUE(log.contains(" SETTING CHANGE: language german"));
    EXPECT_TRUE(log.contains(" SETTING CHANGE: globalbwforupload 500"));
    EXPECT_TRUE(log.contains("==== RECORD 0 ====================="));
    EXPECT_TRUE(log.contains(" ==== APPLY CONFIG COMPLETE ==== "));

    // The same document again changes nothing and restarts nothing.
    events.clear();
    log.clear();
    boost::shared_ptr<Varmel::Sync::FSWorker> after = runner->getSyncWorker();
    // Equal in meaning but not in spelling: the limit folders are in the other order, 03 stands
    // for 3 and German for german. Limit folders and offline entries have to be repeated, since
    // leaving them out would clear them; other keys left out stay as they are.
    RecordList again{RecordPtr(new Record{{"limitfolders", "/ann/B|/ann/A"},
                                          {"offline_folder_count", "2"},
                                          {"offline_folder_1", entry(net, "/ann/Net", 0, true)},
                                          {"offline_folder_2", entry(backup, "/ann/Backup", 1)},
                                          {"maxthreads", "03"},
                                          {"currentlanguage", "German"},
                                          {"timeactivecontrolsset", "1"}})};
    EXPECT_TRUE(runner->applyConfig(again));
    EXPECT_EQ(after, runner->getSyncWorker());
    EXPECT_EQ(0, events.count(18));
    EXPECT_FALSE(log.contains(" SETTING CHANGE"));
}

// A document without limit folders and without an offline count is taken as an order to have none,
// unlike other keys, whose absence leaves the stored value alone. The account stays, as the
// profile check shows.
TEST_F(FSAppRunnerPushedConfigTest, AnEmptyDocumentSwitchesSelectiveSyncOffAndRemovesEveryOfflineFolder)
{
    build();
    storeAccount();
    selectiveSyncOn({"/ann/A"});
    runner->getSyncDB()->setStatusSet("/ann", "server,3;");
    addJob(home + "/net", 0);
    addJob(home + "/backup", 1);

    runner->loadConfigFromXML("<ferrylink></ferrylink>");
    EXPECT_EQ("0", limitSync());
    EXPECT_TRUE(limitPaths().empty());
    EXPECT_TRUE(syncFolders().empty());
    EXPECT_TRUE(storedJobs().empty());
    EXPECT_EQ(USER, config("profile"));
    // One restart, for the selective-sync change.
    EXPECT_EQ(1, events.count(18));

    // No document at all: false, nothing changed.
    EXPECT_FALSE(runner->applyConfig(RecordList()));
}

// A refused value must neither stop the keys beside it nor wipe what was stored. Good and bad
// values are therefore mixed in one record, on top of a known state.
TEST_F(FSAppRunnerPushedConfigTest, AMalformedValueIsRefusedOnItsOwnAndTheRestApplies)
{
    build();
    // Limits of 50 and 60 make the outcomes distinct: a kept value reads 50, an applied one 70 and
    // a reset one -1.
    runner->saveBWData(50, 60, -1, -1, "", "", -1);
    runner->getSyncDB()->setConfigValue("config", "activesyncschedule", "Custom Schedule =1@08:00:00-09:00:00");
    addJob("/old", 0);
    LogCapture log({"", "Sync"});
    // The time of day is valid but the day 9 is not, so the schedule as a whole stays. With the
    // limits it is different: 10k is refused while the 70 beside it is taken.
    EXPECT_TRUE(runner->applyConfig(RecordList{RecordPtr(new Record{
        {"checkcrc", "1"},
        {"limitfolders", "/ann/A"},
        {"globalbwforupload", "10k"},
        {"globalbwfordownload", "70"},
        {"altbwschedule_dayofweek", "9"},
        {"activesync_daysofweek", "1,9"},
        {"activesync_timeofday", "08:00:00-18:00:00"},
        {"offline_folder_count", "1"},
        {"offline_folder_1", entry("relative/folder", "/ann/Net", 0)},
    })}));
    for (const char* key : {"globalbwforupload", "altbwschedule_dayofweek", "activesync_daysofweek"})
        EXPECT_TRUE(log.contains(std::string(" #### ==== Refusing pushed ") + key)) << key;
    EXPECT_TRUE(log.contains("#### ====  ERROR: Refusing Offline Folder Entry"));
    EXPECT_TRUE(log.contains(" ==== APPLY CONFIG COMPLETE ==== "));

    EXPECT_EQ("1", setting("checkcrc"));
    EXPECT_EQ(std::vector<std::string>{"/ann/A"}, limitPaths());
    const Varmel::Sync::BandwidthControlParams bandwidth = runner->getBandwidthParams();
    EXPECT_EQ(50, bandwidth.globalUploadLimit);
    EXPECT_EQ(70, bandwidth.globalDownloadLimit);
    EXPECT_EQ("Custom Schedule =1@08:00:00-09:00:00", row("activesyncschedule"));
    // A refused entry leaves the stored jobs alone; without that rule, /old would be deleted
    // because the document does not name it.
    ASSERT_EQ(1u, storedJobs().size());
    EXPECT_EQ("/old", storedJobs()[0]->localLinkPath);
}

// Each row pushes one record over the same seeded state and reads back a single value as text, so
// that limits, jobs, selective sync and settings fit in one table.
TEST_F(FSAppRunnerPushedConfigTest, RefusedAndMissingValuesTable)
{
    // Each row starts from the same controller state; `expected` is what the
    // inspected value reads afterwards.
    struct Row
    {
        const char* name;
        Record record;
        std::function<std::string()> inspect;
        std::string expected;
        // Null when the row has no log line to check.
        const char* logLine;
    };
    // Gives upload, download, alternative upload, window and day in one text. The seeded state
    // reads "50 60 -1 - -1", where the lone dash is a window with both ends empty.
    auto bandwidth = [this] {
        const Varmel::Sync::BandwidthControlParams p = runner->getBandwidthParams();
        return std::to_string(p.globalUploadLimit) + " " + std::to_string(p.globalDownloadLimit) + " " +
               std::to_string(p.altUploadLimit) + " " + p.altFromTime + "-" + p.altToTime + " " +
               std::to_string(p.altDayOfWeek);
    };
    // An empty text means that no job is left, which is different from "/old;", where the seeded
    // job survived.
    auto jobs = [this] {
        std::string out;
        for (const FOOfflineJobDataPtr& job : storedJobs())
            out += job->localLinkPath + ";";
        return out;
    };
    // The switch comes first, then the paths: "1:/ann/a;/ann/b;" is the seeded state.
    auto limits = [this] {
        std::string out = limitSync() + ":";
        for (const std::string& path : limitPaths())
            out += path + ";";
        return out;
    };
    // Returns a function bound to one key, so that a row can name its setting directly.
    auto settingOf = [this](const char* key) { return [this, key] { return setting(key); }; };
    const std::string net = home + "/net", bk = home + "/bk";
    // Some rows differ in ways easy to overlook. An accepted +10 resets the limits not pushed to
    // -1, while a refused value leaves them all at 50 and 60. An alternative limit without its
    // window holds back even the valid global limit beside it. A bad entry keeps /old, but an
    // unreadable count leaves no job at all. With backups under the user's control, the pushed
    // backup is ignored and /old, a type 0 job, is still removed.
    const Row rows[] = {
        {"a sync frequency beyond a day", {{"syncfrequency", "600000000"}}, settingOf("syncfrequency"), "<absent>",
         " #### ==== Refusing pushed syncfrequency (a whole number from 1 to 86400 (seconds)): 600000000"},
        {"a negative number of transfers", {{"maxthreads", "-3"}}, settingOf("maxthreads"), "5",
         " #### ==== Refusing pushed maxthreads (a whole number from 1 to 20): -3"},
        {"a number of transfers with a unit", {{"maxthreads", "3x"}}, settingOf("maxthreads"), "5",
         " #### ==== Refusing pushed maxthreads"},
        {"only one limit pushed resets the others", {{"globalbwforupload", "+10"}}, bandwidth, "10 -1 -1 - -1", nullptr},
        {"a limit outside 64 bits", {{"globalbwforupload", "99999999999999999999"}}, bandwidth,
         "50 60 -1 - -1", " #### ==== Refusing pushed globalbwforupload"},
        {"blanks around a limit", {{"globalbwfordownload", " 5"}}, bandwidth, "50 60 -1 - -1",
         " #### ==== Refusing pushed globalbwfordownload"},
        {"an alternative limit without its window", {{"altbwforupload", "5"}, {"globalbwforupload", "1"}}, bandwidth,
         "50 60 -1 - -1", "applyConfigError : Missing RMC params for Alternative Bandwidth settings"},
        {"a window time that is no time", {{"altbwforupload", "5"}, {"altbwfromtime", "9 am"}, {"altbwtotime", "17:00"}},
         bandwidth, "50 60 -1 - -1", " #### ==== Refusing pushed altbwfromtime"},
        {"a complete alternative window",
         {{"altbwforupload", "5"}, {"altbwfromtime", "9:00"}, {"altbwtotime", "17:00:00"}}, bandwidth,
         "-1 -1 5 9:00-17:00:00 -1", nullptr},
        {"limitfolders with one path twice", {{"limitfolders", "/ann/a|/ann/a"}}, limits, "1:/ann/a;/ann/b;",
         nullptr},
        {"an offline entry missing", {{"offline_folder_count", "2"}, {"offline_folder_1", entry(net, "/ann/n", 0)}},
         jobs, "/old;", "#### ====  ERROR: Missing Offline Folder Entry : offline_folder_2"},
        {"a six-field entry", {{"offline_folder_count", "1"}, {"offline_folder_1", net + "|/ann/n|0|manual|1|0"}},
         jobs, "/old;", "#### ====  ERROR: BAD Number of Params with Offline Folder Entry: "},
        {"a count that is no number", {{"offline_folder_count", "two"}}, jobs, "",
         " #### ==== Invalid Offline_folder_count value:  Selective Synctwo"},
        {"a local folder with ..", {{"offline_folder_count", "1"}, {"offline_folder_1", entry(home + "/../x", "/ann/n", 0)}},
         jobs, "/old;", "#### ====  ERROR: Refusing Offline Folder Entry"},
        {"backups under the user's control",
         {{"allowuserconfigforbackup", "1"}, {"offline_folder_count", "1"}, {"offline_folder_1", entry(bk, "/ann/b", 1)}},
         jobs, "", nullptr},
        {"network folders under the user's control", {{"allowuserconfigfornwfolders", "1"}}, jobs, "/old;", nullptr},
        {"selective sync under the user's control", {{"allowuserconfigforlimitsync", "1"}}, limits,
         "1:/ann/a;/ann/b;", nullptr},
        {"a download-only entry replaces the job it does not name",
         {{"offline_folder_count", "1"}, {"offline_folder_1", entry(net, "/ann/n", 2)}}, jobs, net + ";",
         "#### ==== Deleting Offline Folder: /old <--> "},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        build();
        // This also writes the client file, which the removal at the end of the row needs, as Poco
        // throws when the file does not exist.
        runner->saveBWData(50, 60, -1, -1, "", "", -1);
        selectiveSyncOn({"/ann/a", "/ann/b"});
        addJob("/old", 0);
        LogCapture log({"", "Sync"});
        // The result is true even for rows whose value is refused, so only the inspected value and
        // the log tell the outcomes apart.
        EXPECT_TRUE(runner->applyConfig(RecordList{RecordPtr(new Record(row.record))}));
        EXPECT_EQ(row.expected, row.inspect());
        if (row.logLine)
        {
            EXPECT_TRUE(log.contains(row.logLine)) << row.logLine;
        }
        // The runner goes before its data folder, so no controller is still using files that are
        // being deleted. Without the clean-up, the next row would start from this row's values.
        runner.reset();
        Poco::File(dataPath).remove(true);
        Poco::File(home + "/syncclientconfig.xml").remove();
    }
}

// A pushed number takes the same edges as the file's: the first value out on
// either side is refused with what to write, and the setting stays.
TEST_F(FSAppRunnerPushedConfigTest, EveryPushedNumberTakesBothEdgesOfItsRangeAndRefusesTheNextValueOut)
{
    build();
    // Read before the first push. The runner is built once for all columns, and a refused column
    // is compared with these defaults and not with the column before it, so the order of the
    // columns matters.
    std::map<std::string, std::string> defaults;
    for (const NumberSettingEdge& edge : numberSettingEdges())
        defaults[edge.key] = numberSettingInForce(*runner, edge.key);

    for (const NumberSettingColumn& column : numberSettingColumns())
    {
        SCOPED_TRACE(column.name);
        // An alternative limit counts only with its window.
        Record record{{"altbwfromtime", "09:00:00"}, {"altbwtotime", "17:00:00"}};
        // The column holds a pointer to a member, which picks the same field out of each edge. One
        // record thus carries that column's value for every pushed number at once.
        for (const NumberSettingEdge& edge : numberSettingEdges())
            if (edge.pushed)
                record[edge.key] = edge.*column.value;
        LogCapture log({"", "Sync"});
        EXPECT_TRUE(runner->applyConfig(RecordList{RecordPtr(new Record(record))}));
        for (const NumberSettingEdge& edge : numberSettingEdges())
        {
            if (!edge.pushed)
                continue;
            SCOPED_TRACE(edge.key);
            const std::string value = edge.*column.value;
            // A taken value must be in force exactly as it was written; a refused one leaves the
            // default.
            EXPECT_EQ(column.taken ? value : defaults[edge.key], numberSettingInForce(*runner, edge.key));
            // The searched text includes the key and the start of its range, so one refusal per
            // key is counted even though all keys share a log.
            EXPECT_EQ(column.taken ? 0 : 1,
                      log.count(std::string(" #### ==== Refusing pushed ") + edge.key + " (" + edge.what));
        }
    }
}

// Visible names are not enough for an entry to be taken: the path is also judged by where links
// lead and by whether it holds the app's own folders. Each row pushes one entry over a single
// stored job and sees which of the two remains.
TEST_F(FSAppRunnerPushedConfigTest, APushedOfflineFolderMustBeAnOrdinaryFolderOfTheUsersOwn)
{
    // The sync and data folders share a parent below the home, so that a
    // folder above them is not the home itself.
    syncPath = home + "/Cloud/sync";
    // Both paths have to be set before build(), which runs anew for each row and takes them up.
    dataPath = home + "/Cloud/data";
    temp.write("home/.ssh/id_rsa", "key");
    temp.write("home/Projects/p.txt", "p");
    // The link keys has an ordinary name, but leads to the hidden .ssh folder.
    ASSERT_EQ(0, ::symlink((home + "/.ssh").c_str(), (home + "/keys").c_str()));
    ASSERT_EQ(0, ::symlink(home.c_str(), (home + "/Projects/back-home").c_str()));
    // Refusals have different grounds: a name starting with a dot at any level, a dot or
    // double-dot step, the home itself or a folder above it, a place outside it, and the sync or
    // data folder or their parent. The path keys/new does not exist, so the link has to be
    // followed in its existing part. ${HOME}/Music shows that the placeholder is accepted.
    const struct
    {
        std::string local;
        bool taken;
    } rows[] = {
        {home + "/Documents/Work", true},
        {home + "/Projects", true},
        {"${HOME}/Music", true},
        {home + "/.ssh", false},
        {home + "/.config/autostart", false},
        {home + "/Documents/.hidden/x", false},
        {home + "/./Documents", false},
        {home, false},
        {home + "/", false},
        {temp.path(), false},
        {"/etc/cron.d", false},
        {"relative/folder", false},
        {home + "/Cloud", false},
        {home + "/Cloud/sync", false},
        {home + "/Cloud/data", false},
        {home + "/Cloud/../.ssh", false},
        // A link that leads into a hidden folder or back to the home.
        {home + "/keys", false},
        {home + "/keys/new", false},
        {home + "/Projects/back-home", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.local);
        build();
        addJob("/old", 0);
        LogCapture log({"", "Sync"});
        EXPECT_TRUE(runner->applyConfig(RecordList{RecordPtr(new Record{
            {"offline_folder_count", "1"},
            {"offline_folder_1", entry(row.local, "/ann/Net", 2)},
        })}));
        const std::vector<FOOfflineJobDataPtr> jobs = storedJobs();
        // One job in either case: an accepted entry replaces /old, and a refused one leaves it in
        // place.
        ASSERT_EQ(1u, jobs.size());
        if (row.taken)
        {
            // Only the change is checked, not the exact text, because a row may use the ${HOME}
            // placeholder.
            EXPECT_NE("/old", jobs[0]->localLinkPath);
            EXPECT_FALSE(log.contains("#### ====  ERROR: Refusing Offline Folder Entry"));
        }
        else
        {
            // Refused, and the jobs stay as they were.
            EXPECT_EQ("/old", jobs[0]->localLinkPath);
            EXPECT_EQ(1, log.count("#### ====  ERROR: Refusing Offline Folder Entry"));
        }
        runner.reset();
        Poco::File(dataPath).remove(true);
    }
}

// A number counts as changed by its value and not by its spelling, and a change is seen through
// its log line.
TEST_F(FSAppRunnerPushedConfigTest, LenientNumbersAndTextsCompareAsTheKeyTableSays)
{
    build();
    LogCapture log({"", "Sync"});
    runner->applyConfig(RecordList{RecordPtr(new Record{{"maxthreads", "5"}, {"activesync_daysofweek", "1,3"}})});
    // "5" is the default: no change; the days alone make "...@".
    EXPECT_FALSE(log.contains(" SETTING CHANGE: maxthreads"));
    // With no time of day pushed, the part behind the @ stays empty.
    EXPECT_EQ("Custom Schedule =1,3@", row("activesyncschedule"));
    // A leading zero does not make the number octal: 08 is logged and stored as 8.
    runner->applyConfig(RecordList{RecordPtr(new Record{{"maxthreads", "08"}})});
    EXPECT_TRUE(log.contains(" SETTING CHANGE: maxthreads 8"));
    EXPECT_EQ(8, clientFile().intOr("maxthreads", 0));
    // The line for the change to 8 is already in the log, so it has to go before its absence can
    // mean anything.
    log.clear();
    runner->applyConfig(RecordList{RecordPtr(new Record{{"maxthreads", "8"}})});
    EXPECT_FALSE(log.contains(" SETTING CHANGE: maxthreads"));
    // Only the first record of a list applies.
    runner->applyConfig(RecordList{RecordPtr(new Record{{"checkcrc", "1"}}), RecordPtr(new Record{{"checkcrc", "2"}})});
    EXPECT_EQ("1", setting("checkcrc"));
}

// Goes both ways: a known state is exported and its text compared, then the state is wiped and the
// text pushed back. Names with &, < and > prove that escaping on the way out matches the reading
// on the way in.
TEST_F(FSAppRunnerPushedConfigTest, TheExportedDocumentIsWhatAPushTakesBack)
{
    build();
    selectiveSyncOn({"/ann/R&D", "/ann/Plans"});
    addJob(home + "/net", 0, "/ann/Net");
    Varmel::Sync::FOOfflineJobData backup;
    backup.localLinkPath = home + "/b<1>";
    backup.remotePath = "/ann/Backup";
    backup.syncType = 1;
    // The schedule and the flags differ from those that entry() writes, so a field lost or swapped
    // on the way shows up. They are exported as 1h|0|1|1.
    backup.schedule = "1h";
    backup.recurse = false;
    backup.remoteDelete = true;
    backup.sendEmail = true;
    ASSERT_TRUE(runner->getOfflineDB()->FOAddJobRecord(&backup));

    const std::string file = temp / "export.xml";
    runner->exportConfigXML(file);
    const std::string text = read(file);
    std::vector<std::string> lines;
    for (const FOOfflineJobDataPtr& job : storedJobs())
        lines.push_back(job->localLinkPath);
    // The number in the element name follows the stored order, so it is worked out from the jobs
    // instead of being assumed.
    const std::string first = lines[0] == home + "/net" ? "1" : "2";
    // Found at position 0, so this is the exact start of the file, line ends included. Unlike the
    // pushed form, which may omit it, the exported path list ends with a bar.
    EXPECT_EQ(0u, text.find("<xml>\r\n\n<ferrylink>\r\n\n<limitfolders>/ann/R&amp;D|/ann/Plans|</limitfolders>\r\n"
                            "<offline_folder_count>2</offline_folder_count>\r\n"));
    EXPECT_NE(std::string::npos, text.find("<offline_folder_" + first + ">" + home +
                                           "/net|/ann/Net|0|manual|1|0|0</offline_folder_" + first + ">\r\n"));
    EXPECT_NE(std::string::npos, text.find(home + "/b&lt;1&gt;|/ann/Backup|1|1h|0|1|1</offline_folder_"));
    // The closing tag must begin exactly one tail's length before the end, so nothing comes after
    // the expected tail.
    EXPECT_EQ(text.size() - std::string("</ferrylink>\r\n\n</xml>\r\n\n").size(), text.find("</ferrylink>"));

    // Forget everything, push the export back: the same state returns.
    runner->getSyncDB()->setConfigValue("APP", "LIMITSYNC", "0");
    runner->getSyncDB()->clearAllLimitPaths();
    // With the jobs and paths gone from the databases, whatever the checks below find can only
    // come from the pushed text.
    runner->getOfflineDB()->deleteAllJobRecords();
    ASSERT_TRUE(runner->isRMCXMLValid(text));
    runner->loadConfigFromXML(text);
    EXPECT_EQ("1", limitSync());
    // The & is plain again, so the escaped form did not reach the database.
    EXPECT_EQ((std::vector<std::string>{"/ann/R&D", "/ann/Plans"}), limitPaths());
    std::vector<FOOfflineJobDataPtr> jobs = storedJobs();
    ASSERT_EQ(2u, jobs.size());
    for (const FOOfflineJobDataPtr& job : jobs)
        if (job->syncType == 1)
        {
            EXPECT_EQ(home + "/b<1>", job->localLinkPath);
            EXPECT_EQ("1h", job->schedule);
            EXPECT_FALSE(job->recurse);
            EXPECT_TRUE(job->remoteDelete);
            EXPECT_TRUE(job->sendEmail);
        }

    // Selective sync off and no jobs: no limit line, a count of 0.
    runner->getSyncDB()->setConfigValue("APP", "LIMITSYNC", "0");
    runner->getOfflineDB()->deleteAllJobRecords();
    runner->exportConfigXML(file);
    // The paths are still stored at this point; the switch alone decides that the limit line is
    // left out.
    EXPECT_EQ("<xml>\r\n\n<ferrylink>\r\n\n<offline_folder_count>0</offline_folder_count>\r\n</ferrylink>\r\n\n"
              "</xml>\r\n\n",
              read(file));
    LogCapture log({"", "Sync"});
    // A target that cannot be created is reported in the log, and no exception reaches the caller.
    runner->exportConfigXML(temp / "missing/folder/export.xml");
    EXPECT_TRUE(log.contains("Failed to create exported config xml at "));
}

// The check looks for the element and not for a certain root, so documents with a wrapper are
// valid as well. Well-formed XML without the element is not.
TEST_F(FSAppRunnerPushedConfigTest, DocumentsAreValidWithAFerryLinkElementAtAnyDepth)
{
    build();
    LogCapture log({""});
    EXPECT_TRUE(runner->isRMCXMLValid("<a><b><ferrylink/></b></a>"));
    EXPECT_TRUE(runner->isRMCXMLValid("<ferrylink><x>1</x></ferrylink>"));
    EXPECT_FALSE(runner->isRMCXMLValid("<settings><other/></settings>"));
    log.clear();
    EXPECT_FALSE(runner->isRMCXMLValid("plain words"));
    // Text that is no XML leaves two messages. The count is asserted first because the next check
    // reads the second one by index.
    ASSERT_EQ(2u, log.texts().size());
    EXPECT_EQ(" Ignoring RMC APPLY CONFIG since it does not contain commands for ferrylink. Please verify the same",
              log.texts()[1]);

    // Two records: both logged, the first applied.
    log.clear();
    // The two records carry different values, so the stored 1 shows which of them was used.
    runner->loadConfigFromXML("<r><ferrylink><checkcrc>1</checkcrc></ferrylink>"
                              "<ferrylink><checkcrc>2</checkcrc></ferrylink></r>");
    EXPECT_TRUE(log.contains("==== RECORD 1 ====================="));
    EXPECT_EQ("1", setting("checkcrc"));
}

TEST_F(FSAppRunnerPushedConfigTest, AdvancedSettingsHaveDefaultsAndRoundTrip)
{
    build();
    // Without the file, the values read next have to be the built-in defaults.
    Poco::File(home + "/syncclientconfig.xml").remove();
    // Most start out unlike their default, so a passing check proves that the call wrote them. The
    // notification and icon flags are the exception, as the check below shows.
    std::string host = "x", port = "x", user = "x", password = "x", language = "x";
    int frequency = 0;
    bool notifications = true, whiteIcon = true, central = true, locks = true, lockOnEdit = false, disabled = true;
    runner->getAdvancedData(host, port, user, password, frequency, notifications, whiteIcon, language, central, locks,
                            lockOnEdit, disabled);
    // The joined text is empty only if all four parts are.
    EXPECT_EQ("", host + port + user + password);
    EXPECT_EQ(120, frequency);
    EXPECT_EQ("english", language);
    EXPECT_TRUE(notifications && whiteIcon) << "left as passed in";
    EXPECT_FALSE(central || locks || disabled);
    EXPECT_TRUE(lockOnEdit);

    // The first flag after the frequency means notifications off, so passing true makes
    // showNotifications() false. The fourth, after the language and the icon flag, permits nothing
    // by itself in the display; it is read back through isRemoteMgmtAllowed().
    runner->setAdvancedData("proxy", "3128", "pu", "pp", 60, true, false, "french", true, true, false, true);
    EXPECT_EQ("french", runner->getCurrentLanguage());
    EXPECT_TRUE(runner->showLocks());
    EXPECT_FALSE(runner->showNotifications());
    EXPECT_TRUE(runner->isRemoteMgmtAllowed());
    EXPECT_EQ("proxy", setting("httpproxyhost"));
    runner->getAdvancedData(host, port, user, password, frequency, notifications, whiteIcon, language, central, locks,
                            lockOnEdit, disabled);
    EXPECT_EQ("proxy|3128|pu|pp|french", host + "|" + port + "|" + user + "|" + password + "|" + language);
    EXPECT_EQ(60, frequency);
    EXPECT_TRUE(notifications && central && locks && disabled);
    EXPECT_FALSE(whiteIcon || lockOnEdit);
}

// The clear password may exist in the settings record and in a session, but not in the client
// file. The test follows it through both, and through a second controller that has only the file
// to read from.
TEST_F(FSAppRunnerPushedConfigTest, TheProxyPasswordIsStoredProtectedAndHandedOnInTheClear)
{
    build();
    const std::string secret = "Proxy Secret 7";
    runner->setAdvancedData("127.0.0.1", "1", "pu", secret, 60, false, false, "english", false, false, true, false);
    // Searches the whole file and not just the password's key, so a clear copy under another key
    // would be found too.
    EXPECT_EQ(std::string::npos, read(home + "/syncclientconfig.xml").find(secret));
    EXPECT_NE(secret, clientFile().stringOr("httpproxypassword", ""));
    EXPECT_EQ(secret, setting("httpproxypassword"));

    std::string host, port, user, password, language;
    int frequency = 0;
    bool notifications = false, whiteIcon = false, central = false, locks = false, lockOnEdit = false,
         disabled = false;
    runner->getAdvancedData(host, port, user, password, frequency, notifications, whiteIcon, language, central, locks,
                            lockOnEdit, disabled);
    EXPECT_EQ(secret, password);

    // A new controller reads it back, and the sync worker's sessions get the
    // clear password from its settings record.
    runner.reset();
    // The first controller is gone, so the password must now be recovered from its protected form
    // on disk.
    build();
    EXPECT_EQ(secret, setting("httpproxypassword"));
    boost::shared_ptr<Varmel::Sync::FSSyncDB> db = runner->getSyncDB();
    // A separate worker, started with the runner's settings, shows what the sync worker would hand
    // to its connections. Only the session's properties are read; the test sends no request
    // through it.
    Varmel::Sync::FSWorker worker(syncPath, dataPath, db, false, services.worker);
    RecordList settings = runner->getSettings();
    worker.startup(settings, true, "", "", "");
    boost::shared_ptr<Poco::Net::HTTPClientSession> session(new Poco::Net::HTTPClientSession("127.0.0.1", 1));
    worker.setupHTTPProps(session);
    EXPECT_EQ("pu", session->getProxyUsername());
    EXPECT_EQ(secret, session->getProxyPassword());
    worker.shutdown();
}

TEST_F(FSAppRunnerPushedConfigTest, SettingsChangedByRemoteManagementAreReadWholeFromOtherThreads)
{
    build();
    // Every value is longer than the one before, so each assignment frees
    // the old text: a read racing it would touch freed memory or see a mix.
    auto text = [](const std::string& head, int n) { return head + std::string(16 + 8 * n, 'x'); };
    // A value is whole when the head is followed by nothing but x. Any length is accepted, because
    // the reader cannot know which round it meets.
    auto whole = [](const std::string& value, const std::string& head) {
        return value.compare(0, head.size(), head) == 0 &&
               value.find_first_not_of('x', head.size()) == std::string::npos;
    };
    // Must come before the reader starts; values without these heads would be counted as torn.
    runner->setAdvancedData(text("proxy", 0), "3128", "pu", "pp", 60, false, false, text("lang", 0), false, false,
                            true, false);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done)
        {
            // The reader goes through the settings record and the getters alike, since both are
            // read while the main thread replaces the values.
            RecordList settings = runner->getSettings();
            if (!whole((*settings.front())["httpproxyhost"], "proxy") || !whole((*settings.front())["language"], "lang") ||
                !whole(runner->getCurrentLanguage(), "lang"))
                ++torn;
            runner->showNotifications();
            runner->getSyncFolder();
        }
    });
    const int rounds = 40;
    for (int i = 1; i <= rounds; ++i)
    {
        // The language is written twice a round, with 2i here and 2i+1 in the push below: round 1
        // uses 2 and 3, round 2 uses 4 and 5. So it grows at each write, whichever way the write
        // is made.
        runner->setAdvancedData(text("proxy", i), "3128", "pu", "pp", 60, i % 2 == 0, false, text("lang", 2 * i),
                                false, false, true, false);
        // The pushed language is stored in lower case, so the head has to be lower case for the
        // comparison to hold.
        runner->loadConfigFromXML(document({{"currentlanguage", text("lang", 2 * i + 1)},
                                            {"deleteapprovalpct", std::to_string(i)},
                                            {"disablenotifications", i % 2 ? "1" : "0"}}));
    }
    // Has to be set before the join, or the reader would loop on and the join would not return.
    done = true;
    reader.join();
    EXPECT_EQ(0, torn.load());
    // The last push of round 40 uses 2 * 40 + 1 = 81, so the final value is the longest one.
    EXPECT_EQ(text("lang", 2 * rounds + 1), runner->getCurrentLanguage());
    EXPECT_EQ(std::to_string(rounds), setting("deleteapprovalpct"));
}

TEST_F(FSAppRunnerPushedConfigTest, SavesFromTwoThreadsKeepEachOthersValuesInTheClientFile)
{
    build();
    // The main thread saves bandwidth limits while remote management writes
    // another key of the same file. Each thread only ever finds its own last
    // value: a stale copy written back by the other would bring an old one.
    const int rounds = 60;
    std::atomic<int> lost{0};
    // Returns -1 when the file cannot be read or lacks the key. No round saves that value as a
    // global limit, so a half-written file counts as a loss too.
    auto fileValue = [this](const char* key) {
        ClientConfig file;
        long value = -1;
        if (!file.read(home + "/syncclientconfig.xml") || !file.getInt64(key, value))
            return -1L;
        return value;
    };
    std::thread remote([&] {
        for (int i = 1; i <= rounds; ++i)
        {
            // The value flips each round, so an old copy of the file written back by the other
            // thread shows up as the wrong one.
            runner->allowRemoteMgmt(i % 2 == 0);
            ClientConfig file;
            // Preset to the opposite of what was saved, so a value that was not read cannot pass
            // for the right one.
            bool allowed = i % 2 != 0;
            if (!file.read(home + "/syncclientconfig.xml") || !file.getBool("allowcentralmgmt", allowed) ||
                allowed != (i % 2 == 0))
                ++lost;
        }
    });
    for (int i = 1; i <= rounds; ++i)
    {
        // Each round has its own number: round 5 saves 1005, and finding 1004 afterwards would
        // mean that an older copy came back.
        runner->saveBWData(1000 + i, 2000 + i, -1, -1, "", "", -1);
        if (fileValue("globalbwforupload") != 1000 + i)
            ++lost;
    }
    // The other thread must be finished before the totals are read, as it may still add to them
    // and write the file.
    remote.join();
    EXPECT_EQ(0, lost.load());
    EXPECT_EQ(2000 + rounds, fileValue("globalbwfordownload"));
}

} // namespace
} // namespace FerryTest
