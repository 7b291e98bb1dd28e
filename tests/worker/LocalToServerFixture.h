#pragma once
// Beside the end-to-end harness of the server-to-local half: the local
// changes of a real folder scan handed to the worker as the loop hands them,
// one upload pass followed by the server pass that brings the uploaded
// records back, as one cycle of the loop runs them, and the loop itself
// turned until it has nothing left to do.
#include <cctype>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include "core/SyncSettingDefaults.h"
#include "scan/FolderCacheActivity.h"
#include "server/RecordFields.h"
#include "server/XmlAnswer.h"
#include "store/FSSyncRecord.h"
#include "SyncFixture.h"

namespace FerryTest {

class LocalToServerFixture : public SyncFixture
{
public:
    // The settings a test runs the worker under.
    enum class WorkerSettings
    {
        Fixture,        // the fixture's own, nothing set
        Tuned,          // folder renames told by inode, times kept with the records
        ProgramDefaults // what the program starts with
    };

    // A parameterised test's name: the case's words, then the settings.
    static std::string caseName(std::string words, WorkerSettings settings)
    {
        for (char& c : words)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return words + (settings == WorkerSettings::Tuned ? "_Tuned" : "_Defaults");
    }

protected:
    // A worker under the settings, after its first server pass (unless
    // firstPass is false: the test runs it).
    void startWith(WorkerSettings settings, bool firstPass = true)
    {
        if (settings == WorkerSettings::Tuned)
        {
            config()["usenewrenamelogic"] = "1";
            config()["checkmodtime"] = "1";
            config()["maxthreads"] = "4";
        }
        else if (settings == WorkerSettings::ProgramDefaults)
        {
            for (const auto& entry : Varmel::Defs::syncEngineDefaults())
                config()[entry.first] = entry.second;
        }
        restartWorker();
        if (firstPass)
        {
            ASSERT_TRUE(pass());
        }
    }

    // From now on the server answers every look at the file (below "My
    // Files") before an upload with its true entry, the fields of odd
    // replaced.
    void answerLooksOddly(const std::string& relative, const std::vector<std::pair<std::string, std::string>>& odd)
    {
        TreeItem item;
        ASSERT_TRUE(server.item(USER, serverPath(relative), item));
        Fields fields = RecordFields::entry(item, true);
        for (const auto& replaced : odd)
            for (auto& field : fields)
                if (field.first == replaced.first)
                    field.second = replaced.second;
        Fault fault = Fault::answer("/core/fileinfo", 200, XmlAnswer("entries").record("entry", fields).str());
        fault.where("file", serverPath(relative));
        fault.times = -1;
        server.addFault(fault);
    }

    // Scans the sync root to the end and makes its change list the worker's.
    // The server state must be known (one pass ran). Returns the list's size.
    std::size_t scanLocal()
    {
        worker->restartFolderCheckActivity();
        Varmel::Sync::FolderCacheActivity* scan = worker->folderCheckActivity();
        EXPECT_NE(nullptr, scan);
        if (!scan)
            return 0;
        scan->activity().wait();
        worker->sendList().clear();
        scan->getChangeList(worker->sendList());
        return worker->sendList().size();
    }

    // What the loop does once local changes wait: the upload pass, then the
    // server pass that records what went up. The upload pass's outcome.
    bool sendLocal()
    {
        const bool sent = worker->doSendFiles();
        pass();
        worker->sendList().clear();
        return sent;
    }

    // Scan and send: the local changes of the moment reach the server.
    bool syncUp()
    {
        scanLocal();
        return sendLocal();
    }

    // One poll of the loop with local changes waiting: a scan, the server
    // pass, the upload pass and the server pass after it.
    void cycle()
    {
        clock.advance(worker->syncFrequency() + 1);
        scanLocal();
        pass();
        sendLocal();
    }

    // One turn of the worker's loop; a scan it starts is waited for, so that
    // the next turn finds it finished.
    bool turn()
    {
        const bool going = worker->runOnce();
        if (Varmel::Sync::FolderCacheActivity* scan = worker->folderCheckActivity())
            scan->activity().wait();
        return going;
    }

    // Turns of the loop until the worker has nothing left to do: no scan to
    // harvest, no local change pending, no scan wanted, no wake-up queued.
    // The number of turns it took.
    int settle(int maxTurns = 60)
    {
        for (int i = 1; i <= maxTurns; ++i)
        {
            turn();
            if (!worker->folderCheckActivity() && !worker->localChangesPending() && !worker->scanRequested() &&
                !worker->rescanRequested() && worker->queue().empty())
                return i;
        }
        ADD_FAILURE() << "the worker did not settle in " << maxTurns << " turns";
        return maxTurns;
    }

    // Log lines of error priority or worse since the log was last cleared.
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.priority <= Poco::Message::PRIO_ERROR)
                out.push_back(line.text);
        return out;
    }

    // How many files here (conflict copies included) and on the server hold
    // the text: none when it is lost everywhere.
    int copiesOf(const std::string& text)
    {
        int n = 0;
        for (const SyncTree& tree : {localTree(true), serverTree()})
            for (const auto& entry : tree.entries)
                n += !entry.second.folder && entry.second.content == text;
        return n;
    }

    // The change-list record of a path below "My Files"; null when none.
    Varmel::Sync::FSSyncRecord* change(const std::string& relative)
    {
        for (const auto& entry : worker->sendList())
        {
            auto* record = dynamic_cast<Varmel::Sync::FSSyncRecord*>(entry.get());
            if (record && record->getLocalFullPath() == "My Files/" + relative)
                return record;
        }
        return nullptr;
    }
};

} // namespace FerryTest
