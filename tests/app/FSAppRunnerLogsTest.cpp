// Log upload: time-stamped copies of the client log and the document add-in's
// log arrive in the requested server folder; the copies are removed again and
// the sources stay as they were.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <Poco/File.h>

#include "app/RemoteFixture.h"
#include "support/LogCapture.h"

namespace FerryTest {
namespace {

// Runs sendLogs against the fixture's server and checks both ends of the transfer. Each table row
// clears the home and app-data folders, recreates the remote folder, builds a new runner, fixes
// the clock and writes the logs the row asks for. After the call, uploaded() shows what the server
// holds and folder() what is left on disk. Both sort their names, so whole lists can be compared.
class FSAppRunnerLogsTest : public RemoteFixture
{
protected:
    std::vector<std::string> uploaded()
    {
        std::vector<std::string> names;
        // A listing can carry items flagged as deleted, and these must not count as arrivals.
        for (const TreeItem& item : server.listFolder(USER, "/ann/logs"))
            if (!item.deleted)
                names.push_back(item.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> folder(const std::string& path)
    {
        std::vector<std::string> names;
        // A folder that does not exist gives an empty list, so rows without an add-in folder
        // compare equal before and after.
        if (Poco::File(path).exists())
            Poco::File(path).list(names);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FSAppRunnerLogsTest, TheLogsArriveUnderTheirStampedNames)
{
    const std::string addIn = appDataPath + "/Velto/data";
    const struct
    {
        const char* name;
        bool clientLog;
        bool addInLog;
        bool appData;
        bool rightPassword;
        // In sorted order, so the client log is at index 0 and the add-in log at index 1; the
        // content checks rely on this.
        std::vector<std::string> arrived;
        const char* logLine;
    } rows[] = {
        {"both logs", true, true, true, true,
         {"Sync_ann_2021-06-07_14-05-09.log", "VeltoAddin_ann_2021-06-07_14-05-09.log"},
         "sendLogs Uploaded "},
        {"no add-in log", true, false, true, true, {"Sync_ann_2021-06-07_14-05-09.log"}, "sendLogs File "},
        {"no APPDATA", true, true, false, true, {"Sync_ann_2021-06-07_14-05-09.log"}, "sendLogs Exception :  "},
        {"no client log", false, true, true, true, {}, nullptr},
        {"refused login", true, true, true, false, {}, "Bad Login"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        for (const std::string& path : {temp / "home", appDataPath})
            if (Poco::File(path).exists())
                Poco::File(path).remove(true);
        // Writing a file brings back the folder that was just removed.
        temp.write("home/.keep", "");
        temp.write("appdata/.keep", "");
        server.removeItem(USER, "/ann/logs");
        ASSERT_TRUE(server.makeFolder(USER, "/ann/logs"));
        build();
        RecordList settings = account();
        if (!row.rightPassword)
            (*settings.front())["password"] = "wrong";
        runner->setSettings(settings);
        // The clock decides the stamp: 7 June 2021, 14:05:09 becomes 2021-06-07_14-05-09 in the
        // names.
        clock.set(2021, 6, 7, 14, 5, 9);
        if (row.clientLog)
            temp.write("home/data/syncclient.log", "client log\n");
        if (row.addInLog)
            temp.write("appdata/Velto/data/Veltoaddin.log", "add-in log\n");
        // The environment belongs to the whole process, so it is set again right after the call,
        // before the next row builds.
        if (!row.appData)
            ::unsetenv("APPDATA");
        const std::vector<std::string> dataBefore = folder(dataPath);
        const std::vector<std::string> addInBefore = folder(addIn);

        LogCapture log({""});
        // The result is false in every row, even when both logs arrive, so success is judged by
        // the server's content.
        EXPECT_FALSE(runner->sendLogs("/ann/logs"));
        ::setenv("APPDATA", appDataPath.c_str(), 1);

        EXPECT_EQ(row.arrived, uploaded());
        std::string content;
        if (!row.arrived.empty())
        {
            ASSERT_TRUE(server.readFile(USER, "/ann/logs/" + row.arrived[0], content));
            EXPECT_EQ("client log\n", content);
        }
        if (row.arrived.size() > 1)
        {
            ASSERT_TRUE(server.readFile(USER, "/ann/logs/" + row.arrived[1], content));
            EXPECT_EQ("add-in log\n", content);
        }
        EXPECT_EQ(dataBefore, folder(dataPath)) << "the copy is gone, the log stays";
        EXPECT_EQ(addInBefore, folder(addIn));
        EXPECT_TRUE(log.contains("Sending Server Logs to /ann/logs"));
        if (row.logLine)
        {
            EXPECT_TRUE(log.contains(row.logLine)) << row.logLine;
        }
        // The message carries the full path, which can only be formed while APPDATA is set.
        if (!row.addInLog && row.appData)
        {
            EXPECT_TRUE(log.contains("sendLogs File " + addIn + "/Veltoaddin.log not found!"));
        }
        runner.reset();
    }
}

} // namespace
} // namespace FerryTest
