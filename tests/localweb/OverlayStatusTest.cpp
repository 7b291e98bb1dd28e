// The overlay state of a local path, from the sync records, the offline
// items and jobs and the local files; and the cache that serves each word for
// ten seconds, measured on the service's injected clock.
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "localweb/ConflictNames.h"
#include "localweb/LocalWebFixture.h"
#include "localweb/OverlayStatus.h"
#include "localweb/StatusCache.h"
#include "offline/FOOfflineJobData.h"

using namespace FerryTest;
using Varmel::Sync::OverlayStatus;
using Varmel::Sync::StatusCache;

namespace {

// Offers two ways to ask for a state: overlay() computes it directly from the controller, while
// overlayAnswer() sends a request and so passes through the service's cache. Tests of the rules
// use the first, tests of caching and of the answer's form use the second.
class OverlayFixture : public LocalWebFixture
{
protected:
    // The path must be absolute and contain a slash, since name and parent folder are cut from it:
    // ".../Job/n.txt" gives "n.txt" and ".../Job". Type 1 is used for files and 0 for folders.
    // Each item belongs to the same job folder, "Network Folders/Job".
    void addOfflineItem(const std::string& fullPath, int type, Poco::Int64 size)
    {
        const std::size_t slash = fullPath.rfind('/');
        Varmel::Sync::FOOfflineEntry item(fullPath, type, fullPath.substr(slash + 1), fullPath.substr(0, slash), size,
                                          137500000000000000LL, root() + "/Network Folders/Job", "", "");
        // A failed ASSERT leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(controller.offlineDB.FOAddRecord(&item));
    }

    // Records the job for a local folder without adding an item for that folder, so a state found
    // for it comes from the job alone.
    void addOfflineJob(const std::string& local)
    {
        Varmel::Sync::FOOfflineJobData job;
        job.localLinkPath = local;
        job.remotePath = "/EXTERNAL/Job";
        job.syncType = Varmel::Sync::FOOfflineJobData::SyncNetworkFolder;
        job.recurse = true;
        ASSERT_TRUE(controller.offlineDB.FOAddJobRecord(&job));
    }

    // Each call builds a new OverlayStatus, so changes to files or records show at once.
    std::string overlay(const std::string& path) { return OverlayStatus(controller).getOverlayForPath(path, false); }
    std::string overlayAnswer(const std::string& path)
    {
        // The path is percent-encoded, so blanks, brackets and non-ASCII bytes arrive as written.
        // Only the body is returned; a refused request shows up as a text that differs from the
        // expected document.
        return get("/getoverlaystatus?path=" + encoded(path)).body;
    }
    static std::string document(const std::string& word)
    {
        return "<overlays><overlay><status>" + word + "</status></overlay></overlays>";
    }
};

} // namespace

// Files, records, items and jobs are all laid out first, then each path is asked once. The size is
// what separates "ok" from "modified": a record says 5 bytes, "12345" matches it and "123456" does
// not.
TEST_F(OverlayFixture, StateOfEachKindOfPath)
{
    const std::string mine = root() + "/My Files";
    controller.dir.write("Ferry/My Files/same.txt", "12345");
    controller.dir.write("Ferry/My Files/grown.txt", "123456");
    controller.dir.write("Ferry/My Files/a(Conflict_2021-06-01).txt", "12345");
    // This file exists with the recorded size, so only the deleted mark on its record can make the
    // answer "unknown".
    controller.dir.write("Ferry/My Files/gone.txt", "12345");
    controller.dir.write("Ferry/Shared with Me/bob/Docs/x.txt", "1");
    controller.dir.write("Ferry/Network Folders/Job/n.txt", "123");
    controller.dir.write("Ferry/Network Folders/Job/m.txt", "1234");
    // The folder exists on disk but nothing is recorded below it, which must not be enough for
    // "ok".
    Poco::File(root() + "/Shared with Me/carl/Empty").createDirectories();
    addRecord("My Files/same.txt", 1, 5);
    addRecord("My Files/grown.txt", 1, 5);
    addRecord("My Files/missing.txt", 1, 5);
    addRecord("My Files/Folder", 0, 0);
    addRecord("My Files/a(Conflict_2021-06-01).txt", 1, 5);
    // Recorded but not on disk, and expected as "unknown". The copy named "c", which has no record
    // either, is expected as "conflict" from its name alone, so the record is decisive where there
    // is one.
    addRecord("My Files/b(Conflict_2021-06-01).txt", 1, 5);
    addRecord("My Files/gone.txt", 1, 5, true);
    // Only the file is recorded, two levels below "bob"; the folder "bob" has no record of its own
    // and gets its "ok" from what lies beneath it.
    addRecord("Shared with Me/bob/Docs/x.txt", 1, 1);
    addOfflineItem(root() + "/Network Folders/Job/n.txt", 1, 3);
    // The local file has 4 bytes against the 3 recorded here, hence "modified". The item for
    // "lost.txt" has no local file and gives "unknown", while the folder "Sub" needs none to be
    // "ok".
    addOfflineItem(root() + "/Network Folders/Job/m.txt", 1, 3);
    addOfflineItem(root() + "/Network Folders/Job/lost.txt", 1, 3);
    addOfflineItem(root() + "/Network Folders/Job/Sub", 0, 0);
    addOfflineJob(root() + "/Network Folders/Job");

    // Several rows guard the comparison with the sync root. The root's name followed by "2" shares
    // its leading characters but is another folder. The climbing path leads back to the recorded
    // "same.txt" once its ".." parts are resolved, and is still answered "none". Letter case is
    // ignored for the root and for "My Files", but a trailing separator turns "ok" into "unknown".
    const struct
    {
        const char* name;
        std::string path;
        const char* word;
    } cases[] = {
        {"the sync root", root(), "none"},
        {"the sync root in other letters", Poco::toUpper(root()), "none"},
        {"outside", controller.dir / "elsewhere.txt", "none"},
        {"a sibling extending the root's name", root() + "2/My Files/same.txt", "none"},
        {"climbing out", mine + "/../../Ferry/My Files/same.txt", "none"},
        {"My Files", mine, "ok"},
        {"My Files in other letters", root() + "/MY FILES", "ok"},
        {"My Files with a separator", mine + "/", "unknown"},
        {"the network folder", root() + "/Network Folders", "ok"},
        {"the team folder", root() + "/Team Folders", "ok"},
        {"Shared with Me", root() + "/Shared with Me", "ok"},
        {"recorded file, same size", mine + "/same.txt", "ok"},
        {"recorded file, other size", mine + "/grown.txt", "modified"},
        {"recorded file, missing locally", mine + "/missing.txt", "unknown"},
        {"recorded folder, missing locally", mine + "/Folder", "ok"},
        {"recorded conflict copy", mine + "/a(Conflict_2021-06-01).txt", "conflict"},
        {"recorded conflict copy, missing locally", mine + "/b(Conflict_2021-06-01).txt", "unknown"},
        {"unrecorded conflict copy, missing locally", mine + "/c(Conflict_2021-06-01).txt", "conflict"},
        {"deleted record", mine + "/gone.txt", "unknown"},
        {"shared folder with records below", root() + "/Shared with Me/bob", "ok"},
        {"shared folder without records", root() + "/Shared with Me/carl/Empty", "unknown"},
        {"offline file, same size", root() + "/Network Folders/Job/n.txt", "ok"},
        {"offline file, other size", root() + "/Network Folders/Job/m.txt", "modified"},
        {"offline file, missing", root() + "/Network Folders/Job/lost.txt", "unknown"},
        {"offline folder", root() + "/Network Folders/Job/Sub", "ok"},
        {"offline job folder", root() + "/Network Folders/Job", "ok"},
        {"nothing known", mine + "/new.txt", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.word, overlay(c.path)) << c.name;
}

// The controller's own getters still return "Network Folders" and "Team Folders" here. The new
// names being "ok" and the old ones "unknown" shows that the values in the sync database decide.
TEST_F(OverlayFixture, RootFolderNamesComeFromTheDatabase)
{
    controller.syncDB.setConfigValue("config", "networkfoldername", "Netz");
    controller.syncDB.setConfigValue("config", "teamfoldername", "Team");
    EXPECT_EQ("ok", overlay(root() + "/Netz"));
    EXPECT_EQ("ok", overlay(root() + "/Team"));
    EXPECT_EQ("unknown", overlay(root() + "/Network Folders"));
    EXPECT_EQ("unknown", overlay(root() + "/Team Folders"));
}

// Locks are switched on but no browser store is set, so withBrowserDataStore() returns false. The
// path keeps its ordinary state and the lock status is an empty string instead of an error.
TEST_F(OverlayFixture, WithoutBrowserStoreLocksAreNotShown)
{
    controller.locksShown = true;
    controller.dir.write("Ferry/My Files/same.txt", "12345");
    addRecord("My Files/same.txt", 1, 5);
    EXPECT_EQ("ok", overlay(root() + "/My Files/same.txt"));
    EXPECT_EQ("", OverlayStatus(controller).getLockStatus("/ann", "same.txt", false));
}

TEST_F(OverlayFixture, AnswerIsCachedForTenSeconds)
{
    controller.dir.write("Ferry/My Files/a.txt", "12345");
    addRecord("My Files/a.txt", 1, 5);
    const std::string path = root() + "/My Files/a.txt";
    EXPECT_EQ(document("ok"), overlayAnswer(path));

    // The file grows to 6 bytes while its record says 5, so a fresh look would say "modified". An
    // "ok" after this point can only come from the cache.
    controller.dir.write("Ferry/My Files/a.txt", "123456");
    now += 9999;
    EXPECT_EQ(document("ok"), overlayAnswer(path));
    // The entry is now exactly 10000 ms old and no longer valid: 9999 is the last age at which it
    // is served.
    now += 1;
    EXPECT_EQ(document("modified"), overlayAnswer(path));
    // Reading did not extend the new entry's life.
    controller.dir.write("Ferry/My Files/a.txt", "12345");
    // The file matches its record again, but the "modified" entry is only 5000 ms old and is still
    // served.
    now += 5000;
    EXPECT_EQ(document("modified"), overlayAnswer(path));
    // The entry reaches 10000 ms counted from its creation. Had the read halfway restarted its
    // time, it would be 5000 ms old and "modified" would be served once more.
    now += 5000;
    EXPECT_EQ(document("ok"), overlayAnswer(path));
}

TEST_F(OverlayFixture, CacheKeyIsTheNormalisedPath)
{
    // "é" decomposed as the request may spell it, and composed as stored.
    const std::string decomposed = root() + "/My Files/Cafe\xcc\x81.txt";
    // The bytes c3 a9 are the single character U+00E9; the other spelling is a plain "e" followed
    // by the combining accent U+0301, cc 81.
    const std::string composed = root() + "/My Files/Caf\xc3\xa9.txt";
    EXPECT_EQ(document("unknown"), overlayAnswer(decomposed));
    std::string word;
    EXPECT_TRUE(service->statusCache().get(composed, word));
    EXPECT_EQ("unknown", word);
    // The spelling of the request is not a key of its own, so both spellings share one entry.
    EXPECT_FALSE(service->statusCache().get(decomposed, word));
}

TEST_F(OverlayFixture, BadRequestsAreForbiddenAndNotCached)
{
    const Answer missing = get("/getoverlaystatus");
    EXPECT_EQ(403, missing.status);
    EXPECT_EQ("404 Sorry, Forbidden", missing.body);
    // The byte 0xff cannot occur in valid UTF-8, so this path is refused before a state is looked
    // up for it.
    EXPECT_EQ(403, get("/getoverlaystatus?path=" + encoded(root() + "/My Files/\xff.txt")).status);
    EXPECT_EQ(0u, service->statusCache().size());
    // The word itself goes out as text/xml.
    const Answer none = get("/getoverlaystatus?path=" + encoded("/elsewhere"));
    EXPECT_EQ("text/xml", none.contentType());
    EXPECT_EQ(document("none"), none.body);
}

TEST_F(OverlayFixture, OnlyPathsBelowTheSyncFolderAreCached)
{
    // A real file in the neighbouring folder, so that the sibling path and the one with ".." both
    // lead to something that exists and are still answered "none".
    controller.dir.write("Ferry2/My Files/a.txt", "x");
    const std::string outside[] = {
        "/elsewhere", root(), root() + "/", root() + "2/My Files/a.txt", root() + "/../Ferry2/My Files/a.txt",
        "relative/My Files/a.txt",
    };
    for (const std::string& path : outside)
        EXPECT_EQ(document("none"), overlayAnswer(path)) << path;
    // Answers for paths outside take no room, so such requests cannot push out entries for paths
    // inside.
    EXPECT_EQ(0u, service->statusCache().size());

    // Being inside the folder is what counts, not being known: the file does not exist under
    // "Ferry", and its "unknown" is cached all the same.
    EXPECT_EQ(document("unknown"), overlayAnswer(root() + "/My Files/a.txt"));
    EXPECT_EQ(1u, service->statusCache().size());
}

TEST(StatusCacheTest, EntriesAndBytesAreCappedOldestFirst)
{
    // The clock stands still throughout this test, so an entry can disappear only because of a
    // cap, not through age.
    Poco::Int64 now = 0;
    const StatusCache::Clock clock = [&] { return now; };
    std::string word;

    // The defaults hold a bounded number of entries.
    StatusCache cache(StatusCache::DEFAULT_EXPIRY_MS, clock);
    // The 100 extra adds push out the 100 oldest, "/p/0" to "/p/99". That makes "/p/100" the
    // oldest survivor.
    const std::size_t beyond = StatusCache::DEFAULT_MAX_ENTRIES + 100;
    for (std::size_t i = 0; i < beyond; ++i)
        cache.add("/p/" + std::to_string(i), "ok");
    EXPECT_EQ(StatusCache::DEFAULT_MAX_ENTRIES, cache.size());
    EXPECT_FALSE(cache.get("/p/99", word));
    EXPECT_TRUE(cache.get("/p/100", word));
    EXPECT_TRUE(cache.get("/p/" + std::to_string(beyond - 1), word));

    // And a bounded number of path bytes, however long the paths.
    StatusCache longPaths(StatusCache::DEFAULT_EXPIRY_MS, clock);
    const std::string name(16 * 1024, 'x');
    // About 16 MB of paths in total. The entries that remain must fit the byte budget, yet be more
    // than 100, so that the cache does not empty itself to make room.
    for (int i = 0; i < 1000; ++i)
        longPaths.add("/" + std::to_string(i) + name, "unknown");
    EXPECT_LE(longPaths.bytes(), StatusCache::DEFAULT_MAX_BYTES);
    EXPECT_GT(longPaths.size(), 100u);
    EXPECT_TRUE(longPaths.get("/999" + name, word));

    // Adding a present path again makes it the newest.
    StatusCache small(10000, clock, 2, 1000);
    small.add("/a", "ok");
    small.add("/b", "ok");
    // The order from oldest to newest becomes /b, /a. With room for two entries, adding /c then
    // drops /b, although /a was first added before it.
    small.add("/a", "modified");
    small.add("/c", "ok");
    EXPECT_FALSE(small.get("/b", word));
    EXPECT_TRUE(small.get("/a", word));
    EXPECT_EQ("modified", word);
    // A path over the whole byte budget is not kept and evicts nothing.
    small.add(std::string(1001, 'y'), "ok");
    EXPECT_EQ(2u, small.size());
    // Only path bytes are counted, not the words: "/a" and "/c" make 2 + 2.
    EXPECT_EQ(4u, small.bytes());
}

TEST(StatusCacheTest, EntriesExpireByAgeNotByUse)
{
    Poco::Int64 now = 0;
    StatusCache cache(10000, [&] { return now; });
    std::string word;
    cache.add("/a", "ok");
    now = 4000;
    cache.add("/b", "modified");
    // /a was added at 0 and is 9999 ms old, the last moment it is found; one millisecond later it
    // is gone. /b dates from 4000 and is then only 6000 ms old.
    now = 9999;
    EXPECT_TRUE(cache.get("/a", word));
    EXPECT_EQ("ok", word);
    now = 10000;
    EXPECT_FALSE(cache.get("/a", word));
    EXPECT_TRUE(cache.get("/b", word));

    // Adding replaces the word and restarts its time; it purges what expired.
    cache.add("/b", "locked");
    EXPECT_EQ(1u, cache.size());
    // Counted from the second add at 10000, /b is 9999 ms old. Counted from its first add at 4000
    // it would be 15999 and long expired.
    now = 19999;
    EXPECT_TRUE(cache.get("/b", word));
    EXPECT_EQ("locked", word);
    cache.remove("/b");
    EXPECT_FALSE(cache.get("/b", word));
    // Removing a path that is not there must simply do nothing.
    cache.remove("/never");
}

// The fast check judges the name alone, and its paths need not exist. The other one looks in the
// folder for a conflict copy beside the given file.
TEST(ConflictNamesTest, ConflictCopies)
{
    EXPECT_TRUE(Varmel::Sync::checkForConflictFast("/s/My Files/a(Conflict_2021).txt"));
    // The marker counts only in the last part of the path, so a folder that carries it does not
    // turn its files into conflicts.
    EXPECT_FALSE(Varmel::Sync::checkForConflictFast("/s/My Files(Conflict_1)/a.txt"));
    EXPECT_FALSE(Varmel::Sync::checkForConflictFast("/s/My Files(Conflict_1)/"));

    TempDir dir;
    dir.write("a.txt", "1");
    dir.write("a(Conflict_2021-06-01).txt", "2");
    dir.write("b.txt", "1");
    // The same base name with another extension: this is no copy of "b.txt", so that file has no
    // conflict.
    dir.write("b(Conflict_2021-06-01).doc", "2");
    EXPECT_TRUE(Varmel::Sync::checkForConflict(dir / "a.txt"));
    EXPECT_FALSE(Varmel::Sync::checkForConflict(dir / "b.txt"));
    // A folder that cannot be listed gives false and no exception, and so does the bare name
    // below, which has no folder part at all.
    EXPECT_FALSE(Varmel::Sync::checkForConflict(dir / "missing/c.txt"));
    EXPECT_FALSE(Varmel::Sync::checkForConflict("c.txt"));
}
