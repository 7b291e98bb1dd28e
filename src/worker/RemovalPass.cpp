#include "worker/RemovalPass.h"

#include <algorithm>
#include <list>
#include <Poco/Logger.h>
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/CaughtException.h"
#include "worker/UiEvent.h"
#include "worker/WaitingChanges.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

long long milliseconds(RemovalPass::Duration span)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// The first of the folders that is the path or lies above it; null when none does.
const std::string* folderAbove(const std::vector<std::string>& folders, const std::string& path)
{
    for (const std::string& folder : folders)
        if (WaitingChanges::hereOrAbove(folder, path))
            return &folder;
    return nullptr;
}

void forget(std::vector<std::string>& folders, const std::string& folder)
{
    auto found = std::find(folders.begin(), folders.end(), folder);
    if (found != folders.end())
        folders.erase(found);
}

} // namespace

void RemovalPass::carryOut(Quellstor::QSConnector& connector, ServerRemoval& removal)
{
    try
    {
        removal.removed = connector.deleteRemoteFile(removal.parent, removal.name);
        if (removal.removed)
        {
            if (removal.folder)
                removal.gone = !connector.remoteFileExists(removal.fullPath);
            return;
        }
        // Read before the question below, which may leave a text of its own.
        removal.error = connector.getLastError();
        removal.stillThere = connector.remoteFileExists(removal.fullPath);
    }
    catch (...)
    {
        // Nothing is known of the item: it counts as still there.
        removal.removed = false;
        removal.stillThere = true;
        removal.error = caughtExceptionText();
    }
}

void RemovalPass::timedRead(Duration took)
{
    m_reads.push_back(took);
    while (m_reads.size() > TIMED_READS)
        m_reads.pop_front();
}

RemovalPass::Duration RemovalPass::freshFor() const
{
    const Duration usual = m_reads.empty() ? Duration(0) : *std::min_element(m_reads.begin(), m_reads.end());
    return usual + m_services.removalLookFresh;
}

bool RemovalPass::fresh(const Look& look) const
{
    return look.read && now() - look.asked <= freshFor();
}

void RemovalPass::read(const std::string& syncFolder, Look& look, Caller& caller)
{
    const TimePoint asked = now();
    bool read = false;
    try
    {
        read = caller.look(syncFolder, look);
    }
    catch (...)
    {
        log().debug("FS The server's changes of " + syncFolder + " could not be read: " + caughtExceptionText());
    }
    look.read = read;
    look.failed = !read;
    look.asked = asked;
    look.took = now() - asked;
    ++look.sinceGroup;
    if (!read)
        return;
    // Its own time joins the link's only after it was judged by the others:
    // a slow look does not vouch for itself.
    const bool slow = !fresh(look);
    timedRead(look.took);
    look.slowInARow = slow ? look.slowInARow + 1 : 0;
    auto told = m_told.find(syncFolder);
    if (told != m_told.end() && (told->second == Told::Failed || !slow))
        m_told.erase(told);
}

bool RemovalPass::freshen(const std::string& syncFolder, Caller& caller)
{
    Look& look = m_looks[syncFolder];
    while (!look.failed && !fresh(look))
    {
        // A save that landed while a slow answer was on its way is not in
        // it: another look comes first. Answers that keep coming slowly hold
        // no removal for ever: the youngest of them is as young as a look
        // gets there, also in the passes that follow while they stay slow.
        const auto told = m_told.find(syncFolder);
        const bool stillSlow = told != m_told.end() && told->second == Told::Slow && look.slowInARow > 0;
        if (look.sinceGroup > 0 && (look.slowInARow >= SLOW_LOOKS_IN_A_ROW || stillSlow))
        {
            tell(syncFolder, Told::Slow, look);
            break;
        }
        read(syncFolder, look, caller);
    }
    if (!look.failed)
        return true;
    tell(syncFolder, Told::Failed, look);
    return false;
}

void RemovalPass::lookAhead(const std::vector<ServerRemoval*>& next, Caller& caller)
{
    const std::string& syncFolder = next.front()->syncFolder;
    Look& look = m_looks[syncFolder];
    // The group on its way takes about as long as a look on this link: a
    // look older than the margin now would be stale by the time its answers
    // are in, and one asked now is as young as any can be then.
    if (!look.failed && (!look.read || now() - look.asked > m_services.removalLookFresh))
        read(syncFolder, look, caller);
}

int RemovalPass::unseenBelow(const Look& look, const std::string& path)
{
    int count = 0;
    for (auto it = look.unseen.lower_bound(path + "/"); it != look.unseen.end() && WaitingChanges::hereOrAbove(path, *it);
         ++it)
        ++count;
    return count;
}

std::vector<ServerRemoval*> RemovalPass::judgeByLooks(const std::vector<ServerRemoval*>& next, Caller& caller,
                                                      std::vector<std::string>& removedFolders)
{
    const std::string& syncFolder = next.front()->syncFolder;
    const bool readable = freshen(syncFolder, caller);
    const Look& look = m_looks[syncFolder];
    std::vector<ServerRemoval*> going;
    for (ServerRemoval* removal : next)
    {
        const int below = removal->folder ? unseenBelow(look, removal->path) : 0;
        if (!readable)
        {
            caller.kept(*removal,
                        "the server's changes of " + syncFolder +
                            " could not be read to see what the removal would take with it; it is sent again later",
                        below);
            continue;
        }
        // A name that goes on with a character below "/" ("Sub 2", "Sub-old",
        // "Sub.txt") sorts between a folder and its contents; the search skips it.
        const std::string unseen = WaitingChanges::firstAtOrBelow(look.unseen, removal->path);
        if (!unseen.empty())
            caller.kept(*removal,
                        "the server holds a version of " + unseen +
                            " that this client has not seen (saved there since its last server pass); it comes here "
                            "first",
                        below);
        else if (look.gone.count(removal->path))
        {
            if (caller.goneAlready(*removal))
                removedFolders.push_back(removal->fullPath);
        }
        else
            going.push_back(removal);
    }
    return going;
}

void RemovalPass::tell(const std::string& syncFolder, Told what, const Look& look)
{
    Told& told = m_told[syncFolder];
    if (told == what)
        return;
    told = what;
    auto shown = m_shown.find(syncFolder);
    const std::string name = shown == m_shown.end() ? syncFolder : shown->second;
    if (what == Told::Slow)
    {
        const long long limit = milliseconds(freshFor());
        log().warning("FS The server's changes of " + syncFolder + " come slowly: " +
                      std::to_string(SLOW_LOOKS_IN_A_ROW) + " looks in a row took longer than " +
                      std::to_string(limit) + " ms (the last " + std::to_string(milliseconds(look.took)) +
                      " ms); its removals go with the youngest look, and a save that lands on the server while that "
                      "look's answer is on its way goes with them");
        uiPostEvent(LOOKS_STALL_EVENT, name + "\n" + std::to_string(limit),
                    static_cast<int>(std::min<long long>(milliseconds(look.took), 0x7fffffff)), false);
        return;
    }
    log().warning("FS The server's changes of " + syncFolder +
                  " could not be read: its removals wait for a pass that can read them");
    uiPostEvent(LOOK_FAILED_EVENT, name, 0, false);
}

bool RemovalPass::run(const std::vector<DataSync::DataSyncRecordPtr>& changes, Caller& caller,
                      Quellstor::QSConnector& connector)
{
    m_looks.clear();
    if (!m_side)
        m_side.reset(new Quellstor::ParallelRequests(connector, GROUP));
    else
        m_side->follow(connector);
    Quellstor::ParallelRequests& side = *m_side;
    const std::size_t count = changes.size();
    // The changes not judged yet, in list order.
    std::list<std::size_t> waiting;
    for (std::size_t i = 0; i < count; ++i)
        waiting.push_back(i);
    // Every removal judged; the copies' threads fill in those on their way.
    std::deque<ServerRemoval> removals;
    // Waits for the group on its way however the pass ends.
    struct OnTheWay
    {
        Quellstor::ParallelRequests& side;
        std::vector<ServerRemoval*> group;
        ~OnTheWay() { side.waitForAll(); }
    } onTheWay{side, {}};
    // Folders gone from the server in this pass, and folders whose removal
    // is in the next group or on its way: what lies below either waits.
    std::vector<std::string> removedFolders;
    std::vector<std::string> holding;
    // Judged for a group of its own, as it belongs to another sync folder
    // than the group before it.
    ServerRemoval* carried = nullptr;
    bool stop = false;
    for (;;)
    {
        std::vector<ServerRemoval*> next;
        if (carried)
            next.push_back(carried);
        carried = nullptr;
        for (auto it = waiting.begin(); it != waiting.end() && next.size() < GROUP && !stop && !carried;)
        {
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(changes[*it].get());
            if (!record)
            {
                it = waiting.erase(it);
                continue;
            }
            // Most changes of a pass are no removals, and no folder is held
            // or gone: their parent's path is then not needed.
            const bool removed = record->deleted == 1;
            std::string parent;
            if (!holding.empty() || (removed && !removedFolders.empty()))
                parent = FSSyncDB::convertToLinuxPath(record->getParent());
            if (folderAbove(holding, parent))
            {
                ++it;
                continue;
            }
            const std::size_t index = *it;
            it = waiting.erase(it);
            const std::string* removedAbove = removed ? folderAbove(removedFolders, parent) : nullptr;
            if (removedAbove)
            {
                log().debug("FS Parent Folder Already Deleted for Item " +
                            FSSyncDB::convertToLinuxPath(record->getLocalFullPath()) +
                            " because parent was removed: " + *removedAbove + ", hence skipping");
            }
            else
            {
                removals.emplace_back();
                ServerRemoval& removal = removals.back();
                removal.record = record;
                removal.index = index;
                const Caller::Verdict verdict = caller.judge(*record, removal);
                // Nothing more is told of a change that is no removal.
                if (verdict == Caller::Verdict::Pass)
                    removals.pop_back();
                else if (verdict == Caller::Verdict::FolderDone)
                    removedFolders.push_back(removal.fullPath);
                else if (verdict == Caller::Verdict::Send)
                {
                    if (removal.folder)
                        holding.push_back(removal.fullPath);
                    const std::string local = record->getLocalFullPath();
                    m_shown.emplace(removal.syncFolder, local.substr(0, local.find('/')));
                    // One look answers for a group: its removals are of one sync folder.
                    if (!next.empty() && removal.syncFolder != next.front()->syncFolder)
                        carried = &removal;
                    else
                        next.push_back(&removal);
                }
            }
            stop = caller.stopped();
        }

        // The answers of the group on its way; the looks of the next group
        // are asked meanwhile.
        const bool answers = !onTheWay.group.empty();
        if (answers)
        {
            if (!stop && !next.empty())
                lookAhead(next, caller);
            side.waitForAll();
            std::vector<ServerRemoval*> group;
            group.swap(onTheWay.group);
            for (ServerRemoval* removal : group)
            {
                const bool folderGone = caller.answered(*removal);
                if (!removal->folder)
                    continue;
                forget(holding, removal->fullPath);
                if (folderGone)
                    removedFolders.push_back(removal->fullPath);
            }
            stop = stop || caller.stopped();
        }
        if (stop)
            return false;
        if (next.empty())
        {
            // What waited below a folder whose answer just came is next.
            if (waiting.empty() || !answers)
                break;
            continue;
        }

        const std::vector<ServerRemoval*> going = judgeByLooks(next, caller, removedFolders);
        for (ServerRemoval* removal : next)
            if (removal->folder && std::find(going.begin(), going.end(), removal) == going.end())
                forget(holding, removal->fullPath);
        if (going.empty())
            continue;
        for (ServerRemoval* removal : going)
            caller.going(*removal, count);
        m_looks[next.front()->syncFolder].sinceGroup = 0;
        onTheWay.group = going;
        // Nothing is looked at beside the last group: its first removal goes
        // on the worker's own kept connection, so that a pass of one removal
        // needs no connection of its own.
        const bool last = !carried && std::all_of(waiting.begin(), waiting.end(), [&](std::size_t index) {
                              // What waits below a folder of this group goes after it, if at all.
                              FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(changes[index].get());
                              return !record || folderAbove(holding, FSSyncDB::convertToLinuxPath(record->getParent()));
                          });
        for (std::size_t i = last ? 1 : 0; i < going.size(); ++i)
        {
            ServerRemoval* removal = going[i];
            side.start([removal](Quellstor::QSConnector& copy) { carryOut(copy, *removal); });
        }
        if (last)
            carryOut(connector, *going.front());
    }
    m_looks.clear();
    return true;
}

} // namespace Sync
} // namespace Varmel
