#pragma once
// An edit beats a removal, and a removal waits no longer than the link makes
// unavoidable. A removal takes with it whatever the server holds at its path
// and below, also a version another machine saved there after this
// client's last server pass. So right before removals go, the changes of
// their sync folder since then are read again (the look), and each removal
// is held against it. The rule, in the order it applies:
//
// - A removal that would take an item whose version this client has not
//   taken in (or never recorded) does not go, nor does the removal of any
//   folder above it: the item comes here with the next server pass, and the
//   other removals go. One the look finds removed on the server already is
//   not sent.
// - A look tells what was so when the server made its answer, so it is as
//   old as its request. Removals go only with a fresh look: one asked no
//   longer ago than a look takes on this link (the shortest of the worker's
//   recent reads of a folder's changes, the server pass's and the looks',
//   each timed from its request to the end of its answer) plus a small
//   margin (WorkerServices::removalLookFresh). A look that took longer than
//   that (a busy server, an answer on its way slowly) is followed by another
//   before removals go, as a save that landed meanwhile is not in it.
// - Removals go in groups of up to GROUP, all of a group on its way at once,
//   each group right after a fresh look; while a group is on its way the
//   look for the next one is asked when the one at hand would be stale by
//   the time the group's answers are in. What no client can close: a save
//   that lands between the server making the look's answer and carrying out
//   a removal of the group, about one round trip plus the margin.
// - A folder goes before what it holds: an item below a folder whose removal
//   is on its way waits for that answer (other items go meanwhile), and once
//   the folder is gone nothing below it is sent.
// - A removal that fails costs only itself; the others of its group and of
//   the pass go on.
// - Looks that keep coming slowly hold no removal for ever: after three in a
//   row that each took longer than a fresh look may be old, a group goes with
//   the youngest, and while they stay that slow each later group takes one
//   look. A look that cannot be read holds that sync folder's removals for
//   a later pass. Either is said once (the log, and the terminal through
//   LOOKS_STALL_EVENT and LOOK_FAILED_EVENT) until looks come as usual
//   again; a link that is merely far is no news.
//
// Server paths of the looks are "/" between the names, in NFC form. Used by
// the worker thread only. The removals of a group travel on copies of the
// worker's connector that keep their connections from one group and pass to
// the next (ParallelRequests; the first of the last group goes on the
// worker's own); their threads touch only the removals they carry. A removal is never sent twice, not even on a kept connection that
// the server closed under it.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>
#include "connector/ParallelRequests.h"
#include "connector/QSConnector.h"
#include "core/DataSyncRecord.h"
#include "worker/WorkerServices.h"

namespace Varmel {
namespace Sync {

class FSSyncRecord;

// One removal of the pass: what goes to the server, and what came back.
struct ServerRemoval
{
    FSSyncRecord* record = nullptr;
    // Its place in the change list, from 0.
    std::size_t index = 0;
    // The sync folder whose look answers for it, and its server path as the
    // looks name paths.
    std::string syncFolder;
    std::string path;
    // The request: the server folder it is removed from and its name; and its
    // whole server path ("/" between the names), as the server is asked
    // whether it still holds the item.
    std::string parent;
    std::string name;
    std::string fullPath;
    // A folder goes, and what it holds with it.
    bool folder = false;

    // The answer. Removed: the server said so; then, for a folder, gone: the
    // server holds nothing at its path any more. Not removed: the server's
    // text, and whether it still holds the item.
    bool removed = false;
    bool gone = false;
    bool stillThere = false;
    std::string error;
};

class RemovalPass
{
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    // Removals on their way at once.
    static constexpr std::size_t GROUP = 8;
    // Looks in a row whose answers came too slowly to be trusted, after which
    // removals go with the youngest of them instead of looking again.
    static constexpr int SLOW_LOOKS_IN_A_ROW = 3;
    // Reads of a folder's changes that the link's usual time is taken from.
    static constexpr std::size_t TIMED_READS = 8;

    // What the server holds of one sync folder that this client has not
    // seen, read as the folder's changes since its last server pass (all
    // pages); the next look of the pass reads only what changed since the one
    // before (the removals sent meanwhile would otherwise come back with
    // every look of a long pass).
    struct Look
    {
        // When the request of the last look went, and how long it took, from
        // its request to its answer's end.
        TimePoint asked;
        Duration took{0};
        // Looks in a row that took longer than a look may be old.
        int slowInARow = 0;
        // Looks since a group of the folder last went.
        int sinceGroup = 0;
        // The server's status where the last look ended; empty: the stored one.
        std::string status;
        bool read = false;
        // No answer in this pass: the folder's removals wait for the next one.
        bool failed = false;
        // The live items whose version this client has not taken in, or never recorded.
        std::set<std::string> unseen;
        // The items the server removed since that pass.
        std::set<std::string> gone;
    };

    // What the pass asks of the worker.
    class Caller
    {
    public:
        enum class Verdict
        {
            Pass,       // no removal, or nothing of it to send
            FolderDone, // a folder whose removal is over already: nothing below it goes
            Send        // the removal, filled in, goes
        };
        virtual ~Caller() = default;
        // What becomes of a change of the list; for one to send, fills in
        // the removal (all but record and index, which are set).
        virtual Verdict judge(FSSyncRecord& record, ServerRemoval& removal) = 0;
        // Reads the sync folder's changes into the look; false when they
        // could not be read. May throw.
        virtual bool look(const std::string& syncFolder, Look& look) = 0;
        // The removal stays on the server for what the look found (why);
        // unseenBelow: how many items it found below a folder.
        virtual void kept(ServerRemoval& removal, const std::string& why, int unseenBelow) = 0;
        // The look found the item removed on the server already; true when
        // nothing below it is left to send.
        virtual bool goneAlready(ServerRemoval& removal) = 0;
        // The removal goes now (count: the changes of the list).
        virtual void going(ServerRemoval& removal, std::size_t count) = 0;
        // Its answer is in; true when the folder is gone from the server
        // with what it held.
        virtual bool answered(ServerRemoval& removal) = 0;
        virtual bool stopped() = 0;
    };

    explicit RemovalPass(const WorkerServices& services) : m_services(services) {}

    // A read of a folder's changes (a server pass's) took this long.
    void timedRead(Duration took);
    // How long ago a look may have been asked and still answer for removals.
    Duration freshFor() const;

    // Sends the removals of the change list (sorted with every folder before
    // what it holds): the looks on the worker's connector, the removals on
    // copies of it. False when a stop cut it short.
    bool run(const std::vector<DataSync::DataSyncRecordPtr>& changes, Caller& caller,
             Quellstor::QSConnector& connector);

    // One removal on the given connector: the request, then for a folder
    // removed or an item refused, whether the server still holds it. Never throws.
    static void carryOut(Quellstor::QSConnector& connector, ServerRemoval& removal);

private:
    // The line the terminal and the log were told for a sync folder.
    enum class Told
    {
        Nothing,
        Slow,
        Failed
    };

    TimePoint now() const { return m_services.steadyNow(); }
    bool fresh(const Look& look) const;
    void read(const std::string& syncFolder, Look& look, Caller& caller);
    // Looks until the folder's look is fresh, or as fresh as slow answers
    // let it be; false when it could not be read.
    bool freshen(const std::string& syncFolder, Caller& caller);
    // While a group is on its way: the looks the next one needs, where the
    // ones at hand would be stale once the group's answers are in.
    void lookAhead(const std::vector<ServerRemoval*>& next, Caller& caller);
    // Holds each removal against its look: those that go, in order.
    std::vector<ServerRemoval*> judgeByLooks(const std::vector<ServerRemoval*>& next, Caller& caller,
                                             std::vector<std::string>& removedFolders);
    void tell(const std::string& syncFolder, Told what, const Look& look);
    static int unseenBelow(const Look& look, const std::string& path);

    const WorkerServices& m_services;
    // The looks of the running pass, by sync folder.
    std::map<std::string, Look> m_looks;
    // The local name of each sync folder, as the terminal names it.
    std::map<std::string, std::string> m_shown;
    // The latest reads of a folder's changes, how long each took.
    std::deque<Duration> m_reads;
    std::map<std::string, Told> m_told;
    // The copies the groups travel on, kept from pass to pass.
    std::unique_ptr<Quellstor::ParallelRequests> m_side;
};

} // namespace Sync
} // namespace Varmel
