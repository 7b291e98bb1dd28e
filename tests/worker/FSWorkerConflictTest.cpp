// A file changed on the server that also exists locally: replaced, kept, or
// kept beside a dated conflict copy of the server version, by the conflict
// policy; and the conflict copies themselves.
#include <cstdlib>
#include <ctime>
#include <map>
#include <gtest/gtest.h>
#include "core/QuellstorDefs.h"
#include "store/FSSyncRecord.h"
#include "FaultyReplaceFileSystem.h"
#include "SyncFixture.h"

using Varmel::Sync::FSSyncRecord;
using Varmel::Sync::FSWorker;

namespace {

// The offset ticks() adds. A tick is a ten-millionth of a second here, as the factor in ticks()
// shows, and ticks(0) returns exactly this value.
const long long TICKS_AT_1970 = 122192928000000000LL;

// Turns Unix seconds into the ticks that conflictFileName takes: 1614859506 becomes
// 16148595060000000 + 122192928000000000 = 138341523060000000. The other tests stay in plain
// seconds.
long long ticks(long long seconds)
{
    return seconds * 10000000LL + TICKS_AT_1970;
}

// The copy name for a server time, formatted here with the C library.
std::string copyName(const std::string& base, const std::string& extension, long long seconds)
{
    const time_t time = static_cast<time_t>(seconds);
    struct tm local;
    // The broken-down time follows the time zone of the test process, so the expected names shift
    // with TZ just as local time does.
    localtime_r(&time, &local);
    // The format fills 19 characters, as in "2021-03-04 13-05-06", plus the terminator, so the
    // buffer has room to spare.
    char date[32];
    strftime(date, sizeof(date), "%Y-%m-%d %H-%M-%S", &local);
    // The extension is passed without its dot. With an empty one the dot goes too, so "Makefile"
    // gives a name that ends in the closing parenthesis.
    return base + "(Conflict_" + date + ")" + (extension.empty() ? "" : "." + extension);
}

// Sets up the two sides of a conflict. synced() gives both the same file, the tests then change
// each side, and pendingLocalChange() or changeRecord() fills the worker's change list as a scan
// would have done. The next pass() has to settle the difference.
class FSWorkerConflict : public FerryTest::SyncFixture
{
protected:
    // A file both sides hold after a first sync.
    void synced(const std::string& relative, const std::string& content)
    {
        serverWrite(relative, content);
        // A fatal assertion leaves only this helper, not the test that called it. The failure is
        // still recorded, but the steps after the call run on.
        ASSERT_TRUE(pass());
        ASSERT_EQ(content, readLocal(relative));
    }

    // The policy is kept in the database, so it outlives a pass. A test that runs several policies
    // has to set each one, the empty one included.
    void setPolicy(const std::string& policy)
    {
        db->setConfigValue(Quellstor::CONFIG_RECORD, "alwaysresolveconflictwith", policy);
    }

    // A local change the scan has reported and that waits for upload.
    void pendingLocalChange(const std::string& relative)
    {
        // assign drops whatever the list held, so after this call the given file is the only
        // change that waits.
        worker->sendList().assign(1, changeRecord(relative));
    }

    // Each call makes a new record, even for a path used before. Two records of one file can
    // therefore be told apart by pointer.
    Varmel::Sync::FSSyncRecordPtr changeRecord(const std::string& relative)
    {
        Varmel::Sync::FSSyncRecordPtr record(new FSSyncRecord);
        record->setFullPath(serverPath(relative));
        record->setLocalFullPath("My Files/" + relative);
        // Without a slash rfind returns npos, and npos + 1 wraps to 0, so "a.txt" is taken whole.
        // "Docs/a.txt" gives "a.txt".
        record->setName(relative.substr(relative.rfind('/') + 1));
        return record;
    }
};

} // namespace

TEST_F(FSWorkerConflict, ThePolicyDecidesBetweenCopyReplaceAndKeep)
{
    // How the local file stands when the pass meets the server's change. Same already holds the
    // server's text and time; the two last ones keep the synced size and differ in time alone or
    // in text alone.
    enum class Local { Different, Same, EditedSameSize, EditedSameSecond };
    struct Case
    {
        const char* name;
        std::string policy;
        Local local;
        bool pending;           // the local change waits in the change list
        std::string flags;      // the server's flags on the record
        std::string expectLocal;
        bool expectCopy;
        std::string message;    // "server", "local" or none
        std::string summary;
        bool stillPending;
        // The default lets the rows leave this field out; only the read-only row sets it.
        bool mineKeptBeside = false; // as a conflict copy dated by the local file's time
    };
    const std::string mine = "my local edit";
    // This text, "original!!!" and "edited here" are all 11 bytes long, while the text above has
    // 13. The same-size rows depend on that: with another length the size alone would give the
    // edit away.
    const std::string theirs = "server edit";
    // Where both versions stay, a waiting change keeps waiting. Where the server or local policy
    // decides, the change leaves the list and the decision is told. The read-only row is apart:
    // the server's text wins without a message, the local text moves to a copy, and the change
    // still waits.
    const std::vector<Case> cases = {
        {"empty policy, different", "", Local::Different, true, "", mine, true, "", "1 conflicts ", true},
        {"server policy, different", "server", Local::Different, true, "", theirs, false, "server", "1 changed ",
         false},
        {"local policy, different", "local", Local::Different, true, "", mine, false, "local", "1 changed ", false},
        // A value the client does not know means no policy: both versions stay.
        {"unknown policy, different", "Server", Local::Different, true, "", mine, true, "", "1 conflicts ", true},
        {"empty policy, same", "", Local::Same, false, "", theirs, false, "", "", false},
        {"server policy, same", "server", Local::Same, false, "", theirs, false, "", "", false},
        {"local policy, same", "local", Local::Same, false, "", theirs, false, "", "", false},
        {"read-only on the server", "", Local::Different, true, "READONLY", theirs, false, "", "", true, true},
        // Edited with its size kept, before any scan saw it: still a conflict.
        {"edited, same size, not yet scanned", "", Local::EditedSameSize, false, "", "original!!!", true, "",
         "1 conflicts ", false},
        // Size and time to the second as synced: only the waiting change
        // tells that the file is not what the last sync left.
        {"edited, same size, same second, pending", "", Local::EditedSameSecond, true, "", "edited here", true, "",
         "1 conflicts ", true},
    };

    // Gives each round a file of its own, doc0.txt, doc1.txt and so on, so records and copies of
    // earlier rounds cannot meet the expectations of later ones.
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = "doc" + std::to_string(round++) + ".txt";
        synced(file, "original!!!");
        setPolicy(c.policy);
        if (!c.flags.empty())
            serverMeta(file, "", c.flags);
        // This time is needed twice below: it dates the name of the server's conflict copy, and
        // the copy's own modification time has to equal it.
        const long long serverTime = serverWrite(file, theirs);
        switch (c.local)
        {
        case Local::Different:
            writeLocal(file, mine);
            break;
        case Local::Same:
            // Text and time both match the server's, so there is nothing to resolve and no message
            // is expected under any policy.
            writeLocal(file, theirs, serverTime);
            break;
        case Local::EditedSameSecond:
            // localTime(file) is evaluated before the write starts, so it reads the synced time
            // and the new text is stored under that same time.
            writeLocal(file, "edited here", localTime(file));
            break;
        // Only the time moves here. The text stays "original!!!", which is why the row expects
        // that text and not an edited one.
        case Local::EditedSameSize:
            // A fresh time past the synced one, as an editor leaves it.
            setLocalTime(file, localTime(file) + 25);
            break;
        }
        // Read after the local edit and before the pass, because the pass may replace the file and
        // with it the time that dates the copy of the local version.
        const long long mineTime = localTime(file);
        if (c.pending)
            pendingLocalChange(file);
        else
            worker->sendList().clear();
        // The first sync and the preparation have left events and log lines of their own. Cleared
        // here, what is found below comes from the one pass under test.
        events.clear();
        log.clear();

        EXPECT_TRUE(pass());
        EXPECT_EQ(c.expectLocal, readLocal(file));
        // Cutting 4 characters removes ".txt", so "doc0.txt" passes "doc0" as the base.
        const std::string copy = copyName(file.substr(0, file.size() - 4), "txt", serverTime);
        EXPECT_EQ(c.expectCopy, localExists(copy)) << copy;
        if (c.expectCopy)
        {
            EXPECT_EQ(theirs, readLocal(copy));
            EXPECT_EQ(serverTime, localTime(copy));
        }
        // In the Same rows this name equals the one above, as both times are equal. The two checks
        // still agree there, since neither copy is expected.
        const std::string mineCopy = copyName(file.substr(0, file.size() - 4), "txt", mineTime);
        EXPECT_EQ(c.mineKeptBeside, localExists(mineCopy)) << mineCopy;
        if (c.mineKeptBeside)
        {
            EXPECT_EQ(mine, readLocal(mineCopy));
        }
        // Comparing two truth values checks both directions: the line has to appear for "Server"
        // and has to be absent for the other rows. The message checks below work the same way.
        EXPECT_EQ(c.policy == "Server", log.contains("Unknown conflict policy \"Server\""));
        const std::string serverLine = "Resolved conflict using server file version (as per user configuration) for "
                                       "My Files/" + file + "\n";
        const std::string localLine = "Resolved conflict using local file version (as per user configuration) for "
                                      "My Files/" + file + "\n";
        EXPECT_EQ(c.message == "server", events.contains(4, serverLine));
        EXPECT_EQ(c.message == "local", events.contains(4, localLine));
        // The summary goes out as event 15 with the number 4 (transfers use 15 as well).
        std::vector<std::string> summaries;
        for (const auto& event : events.events())
            if (event.code == 15 && event.level == 4)
                summaries.push_back(event.message);
        // The whole list is compared, so a second summary fails as well as a missing one, and a
        // row without a summary demands that none was sent.
        EXPECT_EQ(c.summary.empty() ? std::vector<std::string>() : std::vector<std::string>{c.summary}, summaries);
        EXPECT_EQ(c.stillPending, !worker->sendList().empty());
        // Whatever the outcome, the server's version is the one on record.
        EXPECT_EQ(serverStatus(), storedStatus());
        EXPECT_EQ(static_cast<Poco::Int64>(theirs.size()),
                  db->getFSSyncRecord(serverPath(file))->getSize());
    }
}

TEST_F(FSWorkerConflict, DownloadsLandAlikeWhetherRenamedOrCopiedIntoPlace)
{
    using Fault = FerryTest::FaultyReplaceFileSystem::Fault;
    struct Case
    {
        const char* what;
        Fault fault;
        // One attempt for each file that lands in the pass: the new file, the changed file and the
        // conflict copy. Across devices no rename is tried at all; when the rename fails, all
        // three are tried and the files must still arrive.
        int renamesTried;
    };
    const std::vector<Case> cases = {
        {"cache and sync folder on one file system", Fault::None, 3},
        {"on different file systems", Fault::OtherDevice, 0},
        {"the rename fails", Fault::RenameFails, 3},
    };
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // This object lives for one round only, so the worker that uses it has to be gone and the
        // pointer set back before the round ends.
        FerryTest::FaultyReplaceFileSystem fileSystem(c.fault);
        replaceFileSystem = &fileSystem;
        restartWorker();
        const std::string prefix = "r" + std::to_string(round++) + "-";
        synced(prefix + "changed.txt", "first");
        synced(prefix + "conflict.txt", "original!!!");
        log.clear();
        // Counting starts after the two first syncs, so only the files of the second pass are
        // included in the expected number.
        fileSystem.renames = 0;

        serverWrite(prefix + "new.txt", "brand new");
        const long long changedTime = serverWrite(prefix + "changed.txt", "second version");
        const long long serverTime = serverWrite(prefix + "conflict.txt", "server edit");
        writeLocal(prefix + "conflict.txt", "my local edit");
        pendingLocalChange(prefix + "conflict.txt");
        EXPECT_TRUE(pass());

        EXPECT_EQ("brand new", readLocal(prefix + "new.txt"));
        EXPECT_EQ("second version", readLocal(prefix + "changed.txt"));
        EXPECT_EQ(changedTime, localTime(prefix + "changed.txt"));
        EXPECT_EQ("my local edit", readLocal(prefix + "conflict.txt"));
        const std::string copy = copyName(prefix + "conflict", "txt", serverTime);
        EXPECT_EQ("server edit", readLocal(copy));
        EXPECT_EQ(serverTime, localTime(copy));
        EXPECT_EQ(c.renamesTried, fileSystem.renames);
        EXPECT_EQ(0, log.count("FS Poco Exception")) << "nothing failed, not even removing the cache file";
        EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeSyncError).empty());
        EXPECT_EQ(serverStatus(), storedStatus());
        // The order matters: the worker is stopped and destroyed first, and only then is the
        // pointer turned back to the system's implementation. The local file system object ends
        // right after that.
        worker->shutdown();
        worker.reset();
        replaceFileSystem = &Varmel::Sync::ReplaceFileSystem::system();
    }
}

TEST_F(FSWorkerConflict, ServerVersionsTakeTheFirstChangeOfTheirFileOffTheChangeList)
{
    // All three files are synced, but only a.txt and c.txt change on the server afterwards. b.txt
    // shows that a change without a server version stays on the list.
    for (const char* file : {"a.txt", "b.txt", "c.txt"})
        synced(file, "original!!!");
    setPolicy("server");
    for (const char* file : {"a.txt", "c.txt"})
    {
        serverWrite(file, "server edit");
        writeLocal(file, "my local edit");
    }
    const auto a = changeRecord("a.txt");
    const auto b = changeRecord("b.txt");
    // A second change of the same file in a record of its own. Only the first one for a.txt may be
    // taken off.
    const auto again = changeRecord("a.txt");
    const auto c = changeRecord("c.txt");
    worker->sendList() = {a, b, again, c};

    EXPECT_TRUE(pass());
    EXPECT_EQ("server edit", readLocal("a.txt"));
    EXPECT_EQ("server edit", readLocal("c.txt"));
    const Varmel::Sync::FSWorker::RecordVector left = worker->sendList();
    // The vectors compare pointers, so the remaining entry for a.txt must be this second object,
    // and the order of what is left must be kept.
    EXPECT_EQ((Varmel::Sync::FSWorker::RecordVector{b, again}), left);
}

TEST_F(FSWorkerConflict, TheCopyReplacesOlderCopiesOfTheSameFileOnly)
{
    const long long firstTime = serverWrite("Docs/report.docx", "report v1");
    ASSERT_TRUE(pass());
    // Older copies as the client made them: the version it last synced, with
    // that version's size and time.
    const std::vector<std::string> older = {"report(Conflict_2020-01-01 00-00-00).docx",
                                            "report(Conflict_Ann's laptop_2020-01-01).docx"};
    // These carry the same text, size and time as the older copies, so only the name protects
    // them: another extension, or more text before "report".
    const std::vector<std::string> others = {"report(Conflict_2020-01-01 00-00-00).pdf",
                                             "myreport(Conflict_2020-01-01 00-00-00).docx",
                                             "old report(Conflict_2020-01-01 00-00-00).docx"};
    // Copies of this file that someone changed since: of another size, of
    // the size with another second, or of the size in the version's second
    // at another moment than the client placed it (a copy dated to the
    // second alone would pass for the version there).
    struct Changed
    {
        const char* name;
        const char* text;
        long long second;
        long nanos;
    };
    // Each row breaks one condition for an older copy of the 9-byte "report v1": the first is 20
    // bytes long, the second is one second late, and the third has size and second right but lies
    // 250 ms into that second.
    const Changed changed[] = {{"report(Conflict_2020-02-02 00-00-00).docx", "report v1 + my notes", firstTime, 0},
                               {"report(Conflict_2020-03-03 00-00-00).docx", "REPORT V1", firstTime + 1, 0},
                               {"report(Conflict_2020-04-04 00-00-00).docx", "Report V1", firstTime, 250000000}};
    for (const std::string& name : older)
        writeLocal("Docs/" + name, "report v1", firstTime);
    for (const std::string& name : others)
        writeLocal("Docs/" + name, "report v1", firstTime);
    for (const Changed& copy : changed)
        writeLocal(std::string("Docs/") + copy.name, copy.text, copy.second, copy.nanos);
    writeLocal("Docs/report.docx", "report, my version");
    const long long serverTime = serverWrite("Docs/report.docx", "report v2");

    EXPECT_TRUE(pass());
    for (const std::string& name : older)
        EXPECT_FALSE(localExists("Docs/" + name)) << name;
    for (const std::string& name : others)
        EXPECT_EQ("report v1", readLocal("Docs/" + name)) << name;
    for (const Changed& copy : changed)
    {
        const std::string path = std::string("Docs/") + copy.name;
        ASSERT_TRUE(localExists(path)) << copy.name << " was taken for an older copy: its text is nowhere";
        EXPECT_EQ(copy.text, readLocal(path)) << copy.name;
    }
    EXPECT_EQ("report v2", readLocal("Docs/" + copyName("report", "docx", serverTime)));
    EXPECT_EQ("report, my version", readLocal("Docs/report.docx"));

    // The event text is the path of the copy, a newline, and the path of the item it was made for.
    EXPECT_EQ((std::vector<std::string>{"My Files/Docs/" + copyName("report", "docx", serverTime) +
                                        "\nMy Files/Docs/report.docx"}),
              events.texts(Varmel::Sync::CONFLICT_COPY_EVENT));

    // One conflict entry for the path.
    const auto conflicts = activities(Varmel::Sync::FSActivity::TypeConflict);
    ASSERT_EQ(1u, conflicts.size());
    EXPECT_EQ("My Files/Docs/report.docx", conflicts[0]->fullPath);
    // The size shown is not that of the local file, which has 18 bytes. Both server versions have
    // 9.
    EXPECT_EQ("File Conflict found My Files/Docs/report.docx (9 B) double-click to resolve conflict",
              conflicts[0]->message);
}

// Every copy is told once, with the item it was made for and why: the user
// has to act on it (the local file is not sent while it lies beside it).
TEST_F(FSWorkerConflict, EachCopyIsToldOnceWithWhyItWasMade)
{
    // Three ways into a conflict: a file synced and then changed on both sides, a file made on
    // both sides without a sync, and a local folder where the server has a file.
    synced("changed.txt", "version one");
    writeLocal("changed.txt", "edited here");
    serverWrite("changed.txt", "version two");
    writeLocal("never.txt", "made here");
    serverWrite("never.txt", "made there");
    writeLocal("swap.txt/inner.txt", "a folder here");
    serverWrite("swap.txt", "a file there");
    events.clear();

    EXPECT_TRUE(pass());
    // Maps each item to the reason for its copy. The reason arrives as the level of the event.
    const std::map<std::string, int> expected = {{"My Files/changed.txt", Varmel::Sync::CHANGED_ON_BOTH_SIDES},
                                                 {"My Files/never.txt", Varmel::Sync::NEVER_SYNCED_HERE},
                                                 {"My Files/swap.txt", Varmel::Sync::LOCAL_FOLDER_IN_THE_WAY}};
    std::map<std::string, int> told;
    for (const auto& event : events.events())
    {
        if (event.code != Varmel::Sync::CONFLICT_COPY_EVENT)
            continue;
        const std::string::size_type cut = event.message.find('\n');
        ASSERT_NE(std::string::npos, cut) << event.message;
        const std::string copy = event.message.substr(0, cut);
        const std::string item = event.message.substr(cut + 1);
        EXPECT_EQ(0u, told.count(item)) << item << " told twice";
        told[item] = event.level;
        EXPECT_NE(std::string::npos, copy.find("(Conflict_")) << copy;
        EXPECT_TRUE(Poco::File(syncRoot() + "/" + copy).exists()) << copy;
    }
    // Comparing whole maps catches a missing item, an extra one and a wrong reason alike.
    EXPECT_EQ(expected, told);
    EXPECT_EQ("edited here", readLocal("changed.txt"));
    EXPECT_EQ("made here", readLocal("never.txt"));
    // Here the server's file holds the path itself, so the local folder no longer does. In the two
    // cases above the local text stays in place.
    EXPECT_EQ("a file there", readLocal("swap.txt"));

    // Nothing changes between the passes and the copies still lie there, so a second report would
    // be a repetition.
    events.clear();
    EXPECT_TRUE(pass());
    EXPECT_EQ(0, events.count(Varmel::Sync::CONFLICT_COPY_EVENT));
}

TEST_F(FSWorkerConflict, ANewCopyWhoseNameAChangedCopyHoldsGetsANumber)
{
    struct Case
    {
        const char* file;
        const char* base;
        const char* extension;
    };
    const Case cases[] = {{"report.docx", "report", "docx"}, {"Makefile", "Makefile", ""}};
    // A fixed time makes the copy's name known beforehand, so a file can occupy that name before
    // the server's version is written.
    const long long serverTime = 1600000000;
    for (const Case& c : cases)
    {
        const std::string file = std::string("Docs/") + c.file;
        synced(file, "version one");
        const std::string kept = "Docs/" + copyName(c.base, c.extension, serverTime);
        writeLocal(kept, "a copy with the user's notes");
        writeLocal(file, "my local edit");
        serverWrite(file, "version two", serverTime);

        EXPECT_TRUE(pass()) << c.file;
        EXPECT_EQ("a copy with the user's notes", readLocal(kept)) << c.file;
        const std::string dated = copyName(c.base, c.extension, serverTime);
        // The number goes before the last closing parenthesis. In UTC the two cases give
        // "report(Conflict_2020-09-13 12-26-40_2).docx" and "Makefile(Conflict_2020-09-13
        // 12-26-40_2)".
        const std::string::size_type close = dated.rfind(')');
        EXPECT_EQ("version two", readLocal("Docs/" + dated.substr(0, close) + "_2" + dated.substr(close))) << c.file;
        EXPECT_EQ("my local edit", readLocal(file)) << c.file;
    }
}

TEST_F(FSWorkerConflict, ACopyBesideAFileHoldsItsUploadBack)
{
    writeLocal("Docs/report.docx", "mine");
    // This name contains "report(Conflict_" too, but not at its start. A search for that text
    // anywhere in the name would hold back the wrong file.
    writeLocal("Docs/myreport(Conflict_2020-01-01 00-00-00).docx", "another file's copy");
    FSSyncRecord record;
    record.setLocalFullPath("My Files/Docs/report.docx");
    record.setName("report.docx");
    EXPECT_FALSE(worker->doesConflictFileExist(record, localPath("Docs/report.docx")));
    EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeConflict).empty());

    writeLocal("Docs/report(Conflict_2020-01-01 00-00-00).docx", "the server's copy");
    EXPECT_TRUE(worker->doesConflictFileExist(record, localPath("Docs/report.docx")));
    // Asked twice on purpose: the answer has to stay the same, and the activity log must still
    // hold a single entry.
    EXPECT_TRUE(worker->doesConflictFileExist(record, localPath("Docs/report.docx")));
    const auto conflicts = activities(Varmel::Sync::FSActivity::TypeConflict);
    ASSERT_EQ(1u, conflicts.size()) << "the entry is replaced, not added again";
    EXPECT_EQ("report.docx", conflicts[0]->message);
}

TEST_F(FSWorkerConflict, TheCopyNameCarriesTheServerTimeInLocalTime)
{
    const char* saved = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    // Afterwards that pointer only tells whether TZ was set.
    const std::string previous = saved ? saved : "";
    setenv("TZ", "XXX-1", 1); // one hour east of UTC, no daylight saving
    // localtime_r need not read TZ again by itself, so the change is made effective here, and once
    // more after TZ is restored.
    tzset();
    const long long time = ticks(1614859506); // 2021-03-04 12:05:06 UTC
    EXPECT_EQ("report(Conflict_2021-03-04 13-05-06).docx", FSWorker::conflictFileName("report.docx", time, false));
    EXPECT_EQ("Makefile(Conflict_2021-03-04 13-05-06)", FSWorker::conflictFileName("Makefile", time, false));
    // Only the last dot starts the extension, so "a.b" stays together before the parenthesis. The
    // true argument adds the "Read-Only_" mark.
    EXPECT_EQ("a.b(Conflict_Read-Only_2021-03-04 13-05-06).c", FSWorker::conflictFileName("a.b.c", time, true));
    // An unset TZ and an empty one are different settings, so a variable that did not exist is
    // removed and not set to "".
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
