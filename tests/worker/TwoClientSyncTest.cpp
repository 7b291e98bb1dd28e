// Two clients of one account against the loopback server: a change on either
// side, or on both at once, reaches the other client through the server, and
// all three trees end equal. Where both sides changed one file, both versions
// survive.
#include <algorithm>
#include <sstream>
#include <tuple>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Timestamp.h>
#include "core/QuellstorDefs.h"
#include "database/FaultyVfs.h"
#include "worker/SyncErrorCodes.h"
#include "TwoClientFixture.h"

using FerryTest::SyncClient;

namespace {

class TwoClientSync;

// A second after every upload of this run is confirmed: an edit made from
// the synced version is dated so. (One dated before the upload it replaces
// was confirmed may have crossed it, and is kept beside the own text.)
const long long SAVED_LATER = Poco::Timestamp().epochTime() + 3 * 3600;

// Whether a log line reports a failed upload: by the error's text, not its
// digits alone, which a status set or a version stamp may hold too.
bool reportsFailedUpload(const std::string& line)
{
    return line.find(Varmel::Sync::UploadFailedErrorCode().getCode()) != std::string::npos;
}

struct Scenario
{
    const char* name;
    // What both clients hold before the change (made on A and synced).
    std::function<void(SyncClient& a)> before;
    std::function<void(SyncClient& a, SyncClient& b)> change;
    // Expectations beyond equal trees.
    std::function<void(TwoClientSync& test)> check;
    // B keeps what the server does not have (its own version of a file both
    // sides changed, items it never synced), so B's tree is not compared as
    // a whole.
    bool bDiffers = false;
    // Another client's or the server's doing, after the clients synced what
    // `before` made; they sync again before the change.
    std::function<void(TwoClientSync& test)> onServer = {};
    // B takes its turns first: what B sends is on the server before A's turn.
    bool bFirst = false;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// Every scenario under the settings the tests tune and under the program's
// defaults.
class TwoClientSync : public FerryTest::TwoClientFixture,
                      public ::testing::WithParamInterface<std::tuple<Scenario, FerryTest::ClientSettings>>
{
public:
    TwoClientSync() : TwoClientFixture(std::get<1>(GetParam())) {}
    static const Scenario& scenario() { return std::get<0>(GetParam()); }
    using TwoClientFixture::syncAll;
    using TwoClientFixture::a;
    using TwoClientFixture::b;
    using TwoClientFixture::conflictCopies;
    using TwoClientFixture::serverRead;
    using TwoClientFixture::server;
    using TwoClientFixture::own;
    using TwoClientFixture::USER;

    // Appends to the one conflict copy of a file, as a user who keeps notes in it.
    void appendToConflictCopy(SyncClient& client, const std::string& relative, const std::string& notes)
    {
        const std::string base = relative.substr(0, relative.rfind('.')) + "(Conflict_";
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(client.myFiles()), end; it != end; ++it)
            if (it.name().compare(0, base.size(), base) == 0)
                names.push_back(it.name());
        ASSERT_EQ(1u, names.size());
        const std::string path = client.myFiles() + "/" + names.front();
        client.writeFile(path, client.readFile(path) + notes);
    }
    // No upload of the scenario failed or was refused for a missing folder.
    void expectNoUploadFailure()
    {
        for (const std::string& line : log.texts())
            EXPECT_FALSE(reportsFailedUpload(line)) << line;
    }
    // The contents of the server's files below folders whose names begin so.
    std::vector<std::string> serverContentsBelow(const std::string& prefix)
    {
        std::vector<std::string> contents;
        for (const auto& entry : serverTree().entries)
            if (entry.first.compare(0, prefix.size(), prefix) == 0 && entry.first.find('/') != std::string::npos &&
                !entry.second.folder)
                contents.push_back(entry.second.content);
        return contents;
    }
};

const std::string NFC_NAME = "Caf\xc3\xa9 na\xc3\xafve.txt";          // é, ï composed
const std::string NFD_NAME = "Re\xcc\x81sume\xcc\x81 draft.txt";       // e + combining acute, twice
// Characters a URL reserves; those that file systems elsewhere refuse
// (<>:?*"|\) are left out by the scan.
const std::string URL_NAME = "a#b&c=d+e%f;g@h (1) [x] 100%'$!^.txt";

// Both sides changed doc.txt, A first: the server keeps the first upload; B
// keeps its own version and a copy of the server's.
std::function<void(TwoClientSync&)> bothVersionsKept(const std::string& fromA, const std::string& fromB)
{
    return [fromA, fromB](TwoClientSync& t) {
        EXPECT_EQ(fromA, t.serverRead("doc.txt"));
        EXPECT_EQ(fromB, t.b->read("doc.txt"));
        EXPECT_EQ((std::vector<std::string>{fromA}), t.conflictCopies(*t.b, "doc.txt"));
    };
}

// Items changed on both sides, made once for several rows below.
void docSynced(SyncClient& a)
{
    a.write("doc.txt", "base", 1600000000);
}
void docChangedOnBoth(SyncClient& a, SyncClient& b)
{
    a.write("doc.txt", "A's version", 1600000600);
    b.write("doc.txt", "B's version!", 1600000700);
}
void plainFileSynced(SyncClient& a)
{
    a.write("plain.txt", "plain", 1600000000);
}
void plainFileMadeAFolderOnAEditedOnB(SyncClient& a, SyncClient& b)
{
    a.remove("plain.txt");
    a.write("plain.txt/inside.txt", "inside");
    b.write("plain.txt", "B's edit", 1600000600);
}
void dirSynced(SyncClient& a)
{
    a.write("Dir/x.txt", "x");
}
void dirMadeAFileOnAAddedToOnB(SyncClient& a, SyncClient& b)
{
    a.remove("Dir");
    a.write("Dir", "A's file");
    b.write("Dir/new.txt", "new on B");
}

// After both sides changed doc.txt once (B holds a copy of A's version), A
// changes it again, with its time set to `modified`, after B restarted: B
// gets a copy of the new version, and an earlier copy that B's user added
// notes to stays beside it.
std::function<void(TwoClientSync&)> secondConflict(bool notesInFirstCopy, long long modified)
{
    return [notesInFirstCopy, modified](TwoClientSync& t) {
        ASSERT_EQ((std::vector<std::string>{"A's version"}), t.conflictCopies(*t.b, "doc.txt"));
        if (notesInFirstCopy)
            t.appendToConflictCopy(*t.b, "doc.txt", " + B's notes");
        t.b->restart();
        t.a->write("doc.txt", "A's second version", modified);
        EXPECT_TRUE(t.syncAll());
        std::vector<std::string> copies = t.conflictCopies(*t.b, "doc.txt");
        std::sort(copies.begin(), copies.end());
        if (notesInFirstCopy)
            EXPECT_EQ((std::vector<std::string>{"A's second version", "A's version + B's notes"}), copies);
        else
            EXPECT_EQ((std::vector<std::string>{"A's second version"}), copies);
        EXPECT_EQ("B's version!", t.b->read("doc.txt"));
        EXPECT_EQ("A's second version", t.serverRead("doc.txt"));
    };
}

const Scenario SCENARIOS[] = {
    {"CreateFileOnA", nullptr, [](SyncClient& a, SyncClient&) { a.write("new.txt", "new on A"); },
     [](TwoClientSync& t) { EXPECT_EQ("new on A", t.b->read("new.txt")); }},
    {"CreateFoldersOnB", nullptr,
     [](SyncClient&, SyncClient& b) {
         b.write("Dir/Sub/f.txt", "deep");
         b.mkdir("Empty");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("deep", t.a->read("Dir/Sub/f.txt"));
         EXPECT_TRUE(t.a->exists("Empty"));
     }},
    {"ModifyFileOnA", [](SyncClient& a) { a.write("doc.txt", "v1"); },
     [](SyncClient& a, SyncClient&) { a.write("doc.txt", "version two, longer"); },
     [](TwoClientSync& t) { EXPECT_EQ("version two, longer", t.b->read("doc.txt")); }},
    {"ModifyFileOnBKeepingItsSize", [](SyncClient& a) { a.write("doc.txt", "aaaa", 1600000000); },
     [](SyncClient&, SyncClient& b) { b.write("doc.txt", "bbbb", SAVED_LATER); },
     [](TwoClientSync& t) { EXPECT_EQ("bbbb", t.a->read("doc.txt")); }},
    {"DeleteFileOnB", [](SyncClient& a) { a.write("doc.txt", "x"); },
     [](SyncClient&, SyncClient& b) { b.remove("doc.txt"); },
     [](TwoClientSync& t) { EXPECT_FALSE(t.a->exists("doc.txt")); }},
    {"DeleteFolderOnA",
     [](SyncClient& a) {
         a.write("Dir/x.txt", "x");
         a.write("Dir/Sub/y.txt", "y");
     },
     [](SyncClient& a, SyncClient&) { a.remove("Dir"); },
     [](TwoClientSync& t) { EXPECT_FALSE(t.b->exists("Dir")); }},
    {"RenameFileOnA", [](SyncClient& a) { a.write("doc.txt", "content"); },
     [](SyncClient& a, SyncClient&) { a.rename("doc.txt", "renamed.txt"); },
     [](TwoClientSync& t) {
         EXPECT_EQ("content", t.b->read("renamed.txt"));
         EXPECT_FALSE(t.b->exists("doc.txt"));
     }},
    {"RenameFolderOnB",
     [](SyncClient& a) {
         a.write("Dir/x.txt", "x");
         a.write("Dir/Sub/y.txt", "y");
     },
     [](SyncClient&, SyncClient& b) { b.rename("Dir", "Moved"); },
     [](TwoClientSync& t) {
         EXPECT_EQ("y", t.a->read("Moved/Sub/y.txt"));
         EXPECT_FALSE(t.a->exists("Dir"));
     }},
    {"CaseOnlyRenameOnA", [](SyncClient& a) { a.write("readme.txt", "r"); },
     [](SyncClient& a, SyncClient&) { a.rename("readme.txt", "README.txt"); },
     [](TwoClientSync& t) {
         EXPECT_EQ("r", t.b->read("README.txt"));
         EXPECT_FALSE(t.b->exists("readme.txt"));
     }},
    {"BothSidesCreateDifferentFiles", nullptr,
     [](SyncClient& a, SyncClient& b) {
         a.write("Shared/fromA.txt", "A");
         b.write("Shared/fromB.txt", "B");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("B", t.a->read("Shared/fromB.txt"));
         EXPECT_EQ("A", t.b->read("Shared/fromA.txt"));
     }},
    {"BothSidesChangeTheSameFile", [](SyncClient& a) { a.write("doc.txt", "base"); },
     [](SyncClient& a, SyncClient& b) {
         a.write("doc.txt", "A's version");
         b.write("doc.txt", "B's version!");
     },
     bothVersionsKept("A's version", "B's version!"), true},
    {"BothSidesChangeTheSameFileKeepingItsSize", [](SyncClient& a) { a.write("doc.txt", "base", 1600000000); },
     [](SyncClient& a, SyncClient& b) {
         a.write("doc.txt", "AAAA", 1600000600);
         b.write("doc.txt", "BBBB", 1600000700);
     },
     bothVersionsKept("AAAA", "BBBB"), true},
    // Edits that keep the size and the whole second of the version in place
    // differ from it only below the second: a download is placed with the
    // server's whole second, a user's write lands some nanoseconds later.
    // (The version in place came from elsewhere: over a client's own text, an
    // edit of its size and second may have crossed it and is kept beside it.)
    {"SameSizeEditInTheSecondOfADownload", nullptr,
     [](SyncClient&, SyncClient& b) { b.write("doc.txt", "bbbb", 1600000000, 500000000); },
     [](TwoClientSync& t) {
         EXPECT_EQ("bbbb", t.a->read("doc.txt"));
         EXPECT_EQ("bbbb", t.serverRead("doc.txt"));
     },
     false,
     [](TwoClientSync& t) {
         EXPECT_TRUE(t.server.putFile(TwoClientSync::USER, t.own + "/doc.txt", "aaaa", 1600000000));
     }},
    {"SameSizeEditInTheSecondOfAnUpload", [](SyncClient& a) { a.write("doc.txt", "aaaa", 1600000000, 250000000); },
     [](SyncClient& a, SyncClient&) { a.write("doc.txt", "cccc", 1600000000, 750000000); },
     [](TwoClientSync& t) {
         EXPECT_EQ("cccc", t.b->read("doc.txt"));
         EXPECT_EQ("cccc", t.serverRead("doc.txt"));
     }},
    {"BothSidesEditInOneSecondKeepingTheSize", [](SyncClient& a) { a.write("doc.txt", "base", 1600000000); },
     [](SyncClient& a, SyncClient& b) {
         a.write("doc.txt", "AAAA", 1600000600);
         b.write("doc.txt", "BBBB", 1600000600, 250000000);
     },
     bothVersionsKept("AAAA", "BBBB"), true},
    {"AServerEditInTheSecondOfTheSyncedVersion", nullptr, [](SyncClient&, SyncClient&) {},
     [](TwoClientSync& t) {
         for (SyncClient* client : {t.a.get(), t.b.get()})
         {
             EXPECT_EQ("EDIT", client->read("doc.txt"));
             EXPECT_TRUE(t.conflictCopies(*client, "doc.txt").empty());
         }
     },
     false,
     [](TwoClientSync& t) {
         EXPECT_TRUE(t.server.putFile(TwoClientSync::USER, t.own + "/doc.txt", "base", 1600000000));
         EXPECT_TRUE(t.syncAll());
         EXPECT_EQ("base", t.b->read("doc.txt"));
         EXPECT_TRUE(t.server.putFile(TwoClientSync::USER, t.own + "/doc.txt", "EDIT", 1600000000));
     }},
    // The same content made on both sides at other times: no conflict copy.
    {"BothSidesCreateTheSameFile", nullptr,
     [](SyncClient& a, SyncClient& b) {
         a.write("same.txt", "same content", 1600000600);
         b.write("same.txt", "same content", 1600000700, 300000000);
     },
     [](TwoClientSync& t) {
         for (SyncClient* client : {t.a.get(), t.b.get()})
         {
             EXPECT_EQ("same content", client->read("same.txt"));
             EXPECT_TRUE(t.conflictCopies(*client, "same.txt").empty());
         }
     },
     true},
    {"EditOfAFileReadOnlyOnTheServer", [](SyncClient& a) { a.write("RO/doc.txt", "server text", 1600000000); },
     [](SyncClient&, SyncClient& b) { b.write("RO/doc.txt", "B's edit!!!", 1600000600); },
     [](TwoClientSync& t) {
         EXPECT_EQ("server text", t.b->read("RO/doc.txt"));
         EXPECT_EQ("server text", t.serverRead("RO/doc.txt"));
         EXPECT_EQ((std::vector<std::string>{"B's edit!!!"}), t.conflictCopies(*t.b, "RO/doc.txt"));
     },
     false,
     [](TwoClientSync& t) {
         EXPECT_TRUE(t.server.setItemMeta(TwoClientSync::USER, t.own + "/RO/doc.txt", "Boss", "READONLY", ""));
     }},
    {"AMistypedConflictPolicyKeepsBothVersions", [](SyncClient& a) { a.write("doc.txt", "base"); },
     [](SyncClient& a, SyncClient& b) {
         b.db()->setConfigValue(Quellstor::CONFIG_RECORD, "alwaysresolveconflictwith", "Server");
         a.write("doc.txt", "A's version");
         b.write("doc.txt", "B's version!");
     },
     bothVersionsKept("A's version", "B's version!"), true},
    // A conflict copy the user changed is the user's file; one as the client
    // made it makes way for the next.
    {"AnEditedConflictCopyStaysAtTheNextConflict", docSynced, docChangedOnBoth, secondConflict(true, 1600000900),
     true},
    // The next server version has the time of the edited copy's: the new
    // copy's name is taken, so it gets one of its own.
    {"AnEditedConflictCopyKeepsItsNameAtTheNextConflict", docSynced, docChangedOnBoth,
     secondConflict(true, 1600000600), true},
    {"AnUntouchedConflictCopyMakesWayForTheNext", docSynced, docChangedOnBoth, secondConflict(false, 1600000900),
     true},
    // A renames Old to Projects in the round that B saves into "Projects
    // 2024", a folder whose name begins with the new one.
    {"SaveBesideAFolderJustRenamed",
     [](SyncClient& a) {
         a.write("Old/x.txt", "x");
         a.write("Projects 2024/plan.txt", "first plan");
     },
     [](SyncClient& a, SyncClient& b) {
         b.write("Projects 2024/plan.txt", "second plan, from B");
         a.rename("Old", "Projects");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("second plan, from B", t.a->read("Projects 2024/plan.txt"));
         EXPECT_EQ("x", t.b->read("Projects/x.txt"));
     },
     false, nullptr, true},
    {"ServerDeletesAFolderHoldingItemsNeverSynced", [](SyncClient& a) { a.write("Dir/x.txt", "x"); },
     [](SyncClient& a, SyncClient& b) {
         b.write("Dir/.git/config", "[core]");
         b.write("Dir/~draft.txt", "draft");
         b.write("Dir/.hidden", "hidden");
         a.remove("Dir");
     },
     [](TwoClientSync& t) {
         EXPECT_FALSE(t.b->exists("Dir/x.txt"));
         EXPECT_EQ("[core]", t.b->read("Dir/.git/config"));
         EXPECT_EQ("draft", t.b->read("Dir/~draft.txt"));
         EXPECT_EQ("hidden", t.b->read("Dir/.hidden"));
     },
     true},
    {"AFileHereAFolderThere", nullptr,
     [](SyncClient& a, SyncClient& b) {
         a.write("Item/inside.txt", "from A");
         a.write("Other/o.txt", "other");
         b.write("Item", "B's file");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("from A", t.b->read("Item/inside.txt"));
         EXPECT_EQ("other", t.b->read("Other/o.txt"));
         EXPECT_EQ((std::vector<std::string>{"B's file"}), t.conflictCopies(*t.b, "Item"));
     }},
    {"AFolderHereAFileThere", nullptr,
     [](SyncClient& a, SyncClient& b) {
         a.write("Item", "A's file");
         b.write("Item/inside.txt", "from B");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("A's file", t.b->read("Item"));
         // B's folder, under its conflict name, went up like any new folder.
         const FerryTest::SyncTree tree = t.a->tree();
         int copies = 0;
         for (const auto& entry : tree.entries)
             copies += entry.first.compare(0, 15, "Item(Conflict_2") == 0 &&
                       entry.first.find("/inside.txt") != std::string::npos && entry.second.content == "from B";
         EXPECT_EQ(1, copies) << tree.differences(FerryTest::SyncTree());
     }},
    // The user replaces an item by one of the other kind; no one else changes it.
    {"AFileBecomesAFolderOnA", [](SyncClient& a) { a.write("plain.txt", "plain"); },
     [](SyncClient& a, SyncClient&) {
         a.remove("plain.txt");
         a.write("plain.txt/inside.txt", "inside");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("inside", t.serverRead("plain.txt/inside.txt"));
         EXPECT_EQ("inside", t.b->read("plain.txt/inside.txt"));
         // B's file was as synced: it gave way without a copy.
         EXPECT_TRUE(t.conflictCopies(*t.b, "plain.txt").empty());
         t.expectNoUploadFailure();
     }},
    {"AFolderBecomesAFileOnB",
     [](SyncClient& a) {
         a.write("Dir/x.txt", "x");
         a.write("Dir/Sub/y.txt", "y");
     },
     [](SyncClient&, SyncClient& b) {
         b.remove("Dir");
         b.write("Dir", "now a file");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("now a file", t.serverRead("Dir"));
         EXPECT_EQ("now a file", t.a->read("Dir"));
         EXPECT_TRUE(t.conflictCopies(*t.a, "Dir").empty());
         t.expectNoUploadFailure();
     }},
    // The same while the other client changes the item: what either user
    // wrote stays, under the conflict rules.
    {"AFileBecomesAFolderOnAWhileBEditsIt", plainFileSynced, plainFileMadeAFolderOnAEditedOnB,
     [](TwoClientSync& t) {
         EXPECT_EQ("inside", t.serverRead("plain.txt/inside.txt"));
         EXPECT_EQ("inside", t.b->read("plain.txt/inside.txt"));
         EXPECT_EQ((std::vector<std::string>{"B's edit"}), t.conflictCopies(*t.b, "plain.txt"));
     },
     true},
    {"BEditsAFileThatBecomesAFolderOnA", plainFileSynced, plainFileMadeAFolderOnAEditedOnB,
     [](TwoClientSync& t) {
         EXPECT_EQ("B's edit", t.serverRead("plain.txt"));
         EXPECT_EQ((std::vector<std::string>{"inside"}), t.serverContentsBelow("plain(Conflict_"));
     },
     false, nullptr, true},
    {"AFolderBecomesAFileOnAWhileBAddsToIt", dirSynced, dirMadeAFileOnAAddedToOnB,
     [](TwoClientSync& t) {
         EXPECT_EQ("A's file", t.serverRead("Dir"));
         EXPECT_EQ((std::vector<std::string>{"new on B"}), t.serverContentsBelow("Dir(Conflict_"));
     }},
    {"BAddsToAFolderThatBecomesAFileOnA", dirSynced, dirMadeAFileOnAAddedToOnB,
     [](TwoClientSync& t) {
         EXPECT_EQ("new on B", t.serverRead("Dir/new.txt"));
         EXPECT_EQ((std::vector<std::string>{"A's file"}), t.conflictCopies(*t.a, "Dir"));
     },
     false, nullptr, true},
    // Both make the same change of kind: neither removes what the other
    // put in the new item's place.
    {"BothSidesMakeAFolderOfTheSameFile", plainFileSynced,
     [](SyncClient& a, SyncClient& b) {
         a.remove("plain.txt");
         a.write("plain.txt/fromA.txt", "A");
         b.remove("plain.txt");
         b.write("plain.txt/fromB.txt", "B");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("A", t.serverRead("plain.txt/fromA.txt"));
         EXPECT_EQ("B", t.serverRead("plain.txt/fromB.txt"));
     }},
    {"BothSidesMakeAFileOfTheSameFolder", dirSynced,
     [](SyncClient& a, SyncClient& b) {
         a.remove("Dir");
         a.write("Dir", "A's file");
         b.remove("Dir");
         b.write("Dir", "B's file!");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("A's file", t.serverRead("Dir"));
         EXPECT_EQ("B's file!", t.b->read("Dir"));
         EXPECT_EQ((std::vector<std::string>{"A's file"}), t.conflictCopies(*t.b, "Dir"));
     },
     true},
    // Below "Shared with Me" and the team folder, as below "My Files".
    {"SharedAndTeamFolders", nullptr,
     [](SyncClient& a, SyncClient& b) {
         a.writeFile(a.syncRoot() + "/Shared with Me/bob/Projects/plan.txt", "shared plan", 1600000000);
         b.writeFile(b.syncRoot() + "/Team Folder/Plans/t.txt", "team", 1600000000);
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("shared plan", t.b->readFile(t.b->syncRoot() + "/Shared with Me/bob/Projects/plan.txt"));
         EXPECT_EQ("team", t.a->readFile(t.a->syncRoot() + "/Team Folder/Plans/t.txt"));
         // A same-size edit of each goes the other way.
         t.b->writeFile(t.b->syncRoot() + "/Shared with Me/bob/Projects/plan.txt", "SHARED PLAN", SAVED_LATER);
         t.a->writeFile(t.a->syncRoot() + "/Team Folder/Plans/t.txt", "TEAM", SAVED_LATER);
         EXPECT_TRUE(t.syncAll());
         EXPECT_EQ("SHARED PLAN", t.a->readFile(t.a->syncRoot() + "/Shared with Me/bob/Projects/plan.txt"));
         EXPECT_EQ("TEAM", t.b->readFile(t.b->syncRoot() + "/Team Folder/Plans/t.txt"));
     },
     false,
     [](TwoClientSync& t) {
         t.server.setTeamFolderAccount(TwoClientSync::USER, "teamacct");
         EXPECT_TRUE(t.server.makeFolder(TwoClientSync::USER, "/SHARED/bob/Projects"));
         EXPECT_TRUE(t.server.makeFolder(TwoClientSync::USER, "/SHARED/teamacct/Plans"));
     }},
    {"DeleteOnAChangeOnB", [](SyncClient& a) { a.write("doc.txt", "base"); },
     [](SyncClient& a, SyncClient& b) {
         a.remove("doc.txt");
         b.write("doc.txt", "B changed it");
     },
     [](TwoClientSync& t) { EXPECT_EQ("B changed it", t.a->read("doc.txt")); }},
    {"ChangeOnADeleteOnB", [](SyncClient& a) { a.write("doc.txt", "base"); },
     [](SyncClient& a, SyncClient& b) {
         a.write("doc.txt", "A changed it");
         b.remove("doc.txt");
     },
     [](TwoClientSync& t) { EXPECT_EQ("A changed it", t.b->read("doc.txt")); }},
    {"DeleteFolderOnAAddToItOnB", [](SyncClient& a) { a.write("Dir/x.txt", "x"); },
     [](SyncClient& a, SyncClient& b) {
         a.remove("Dir");
         b.write("Dir/new.txt", "new on B");
     },
     [](TwoClientSync& t) { EXPECT_EQ("new on B", t.a->read("Dir/new.txt")); }},
    {"AddToFolderOnADeleteItOnB", [](SyncClient& a) { a.write("Dir/x.txt", "x"); },
     [](SyncClient& a, SyncClient& b) {
         a.write("Dir/new.txt", "new on A");
         b.remove("Dir");
     },
     [](TwoClientSync& t) { EXPECT_EQ("new on A", t.serverRead("Dir/new.txt")); }},
    {"NamesThatNeedCare", nullptr,
     [](SyncClient& a, SyncClient&) {
         a.write("with  two spaces .txt", "spaces");
         a.write(NFC_NAME, "composed");
         a.write(NFD_NAME, "decomposed");
         a.write(URL_NAME, "reserved");
         a.write("Ordner mit Leerzeichen/\xc3\x9c" "ber.txt", "inside");
     },
     [](TwoClientSync& t) {
         EXPECT_EQ("reserved", t.b->read(URL_NAME));
         EXPECT_EQ("composed", t.b->read(NFC_NAME));
     }},
    {"ALargeFileGoesInPieces", nullptr,
     [](SyncClient& a, SyncClient&) {
         std::string big(45 * 1024 * 1024, '\0');
         for (std::size_t i = 0; i < big.size(); ++i)
             big[i] = static_cast<char>((i * 7919) >> 9);
         a.write("big.bin", big);
     },
     [](TwoClientSync& t) { EXPECT_EQ(45u * 1024 * 1024, t.b->read("big.bin").size()); }},
};

} // namespace

TEST_P(TwoClientSync, ReachesBothClients)
{
    const Scenario& scenario = TwoClientSync::scenario();
    ASSERT_TRUE(syncAll(1));
    if (scenario.before)
    {
        scenario.before(*a);
        ASSERT_TRUE(syncAll());
        expectAllEqual();
    }
    if (scenario.onServer)
    {
        scenario.onServer(*this);
        ASSERT_TRUE(syncAll());
    }
    scenario.change(*a, *b);
    EXPECT_TRUE(syncAll(3, scenario.bFirst));
    if (scenario.bDiffers)
    {
        const FerryTest::SyncTree remote = serverTree();
        EXPECT_TRUE(a->tree() == remote) << a->tree().differences(remote);
    }
    else
        expectAllEqual();
    if (scenario.check)
        scenario.check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, TwoClientSync,
    ::testing::Combine(::testing::ValuesIn(SCENARIOS),
                       ::testing::Values(FerryTest::ClientSettings::Tuned, FerryTest::ClientSettings::ProgramDefaults)),
    [](const ::testing::TestParamInfo<TwoClientSync::ParamType>& info) {
        std::ostringstream name;
        name << std::get<0>(info.param).name << "_" << std::get<1>(info.param);
        return name.str();
    });

namespace {

// The clients' databases skip the waits for the disk: ten thousand upload
// entries in the activity log would otherwise wait for it ten thousand times.
class TwoClientVolume : public FerryTest::TwoClientFixture
{
protected:
    void SetUp() override
    {
        vfs.reset(new FerryTest::FaultyVfs);
        vfs->skipSync = true;
        a->restart();
        b->restart();
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        vfs.reset();
    }

    std::unique_ptr<FerryTest::FaultyVfs> vfs;
};

} // namespace

TEST_F(TwoClientVolume, TenThousandSmallFiles)
{
    ASSERT_TRUE(syncAll(1));
    for (int folder = 0; folder < 100; ++folder)
        for (int file = 0; file < 100; ++file)
            a->write("Bulk/F" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt",
                     "file " + std::to_string(folder * 100 + file));
    EXPECT_TRUE(syncAll(2));
    expectAllEqual();
    EXPECT_EQ(10101u, serverTree().entries.size());
}

namespace {

// An item replaced by one of the other kind, with no change on the server.
struct KindChange
{
    const char* name;
    std::function<void(SyncClient& a)> before;
    std::function<void(SyncClient& a)> change;
};

void PrintTo(const KindChange& change, std::ostream* out)
{
    *out << change.name;
}

const KindChange KIND_CHANGES[] = {
    {"FileToFolder", [](SyncClient& a) { a.write("plain.txt", "plain"); },
     [](SyncClient& a) {
         a.remove("plain.txt");
         a.write("plain.txt/inside.txt", "inside");
         a.write("plain.txt/Sub/deeper.txt", "deeper");
     }},
    {"FolderToFile",
     [](SyncClient& a) {
         a.write("Dir/x.txt", "x");
         a.write("Dir/Sub/y.txt", "y");
     },
     [](SyncClient& a) {
         a.remove("Dir");
         a.write("Dir", "now a file");
     }},
};

class TwoClientKindChange
    : public FerryTest::TwoClientFixture,
      public ::testing::WithParamInterface<std::tuple<KindChange, FerryTest::ClientSettings>>
{
public:
    TwoClientKindChange() : TwoClientFixture(std::get<1>(GetParam())) {}
};

} // namespace

// One pass of the client that made the change puts the new kind on the
// server, contents and all; no upload fails on the way.
TEST_P(TwoClientKindChange, ReachesTheServerInOnePass)
{
    const KindChange& kind = std::get<0>(GetParam());
    ASSERT_TRUE(syncAll(1));
    kind.before(*a);
    ASSERT_TRUE(syncAll());
    kind.change(*a);
    log.clear();
    clock.advance(20 * 120 + 1);
    a->worker().checkForFSChanges();
    EXPECT_TRUE(a->settle());
    const FerryTest::SyncTree remote = serverTree();
    EXPECT_TRUE(a->tree() == remote) << a->tree().differences(remote);
    for (const std::string& line : log.texts())
        EXPECT_FALSE(reportsFailedUpload(line)) << line;
    EXPECT_EQ(1, log.count("FCA: Scan complete"));
    EXPECT_TRUE(syncAll());
    expectAllEqual();
    // The other client had changed nothing: its item simply gave way.
    EXPECT_EQ(0, log.count("FS Local file in the way")) << b->tree(true).differences(FerryTest::SyncTree());
    EXPECT_EQ(0, log.count("FS Local folder in the way")) << b->tree(true).differences(FerryTest::SyncTree());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TwoClientKindChange,
    ::testing::Combine(::testing::ValuesIn(KIND_CHANGES),
                       ::testing::Values(FerryTest::ClientSettings::Tuned, FerryTest::ClientSettings::ProgramDefaults)),
    [](const ::testing::TestParamInfo<TwoClientKindChange::ParamType>& info) {
        std::ostringstream name;
        name << std::get<0>(info.param).name << "_" << std::get<1>(info.param);
        return name.str();
    });
