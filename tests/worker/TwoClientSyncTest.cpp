// Two clients of one account against the loopback server: a change on either
// side, or on both at once, reaches the other client through the server, and
// all three trees end equal. Where both sides changed one file, both versions
// survive.
#include <gtest/gtest.h>
#include "TwoClientFixture.h"

using FerryTest::SyncClient;

namespace {

class TwoClientSync;

struct Scenario
{
    const char* name;
    // What both clients hold before the change (made on A and synced).
    std::function<void(SyncClient& a)> before;
    std::function<void(SyncClient& a, SyncClient& b)> change;
    // Expectations beyond equal trees.
    std::function<void(TwoClientSync& test)> check;
    // Both sides changed one file: B keeps its own version and a conflict
    // copy of the server's, so B's tree is not compared as a whole.
    bool conflict = false;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class TwoClientSync : public FerryTest::TwoClientFixture, public ::testing::WithParamInterface<Scenario>
{
public:
    using TwoClientFixture::a;
    using TwoClientFixture::b;
    using TwoClientFixture::conflictCopies;
    using TwoClientFixture::serverRead;
};

const std::string NFC_NAME = "Caf\xc3\xa9 na\xc3\xafve.txt";          // é, ï composed
const std::string NFD_NAME = "Re\xcc\x81sume\xcc\x81 draft.txt";       // e + combining acute, twice
// Characters a URL reserves; those that file systems elsewhere refuse
// (<>:?*"|\) are left out by the scan.
const std::string URL_NAME = "a#b&c=d+e%f;g@h (1) [x] 100%'$!^.txt";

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
     [](SyncClient&, SyncClient& b) { b.write("doc.txt", "bbbb", 1600000600); },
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
     [](TwoClientSync& t) {
         // The server keeps the first upload; B keeps its own and a copy of the server's.
         EXPECT_EQ("A's version", t.serverRead("doc.txt"));
         EXPECT_EQ("B's version!", t.b->read("doc.txt"));
         EXPECT_EQ((std::vector<std::string>{"A's version"}), t.conflictCopies(*t.b, "doc.txt"));
     },
     true},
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
    const Scenario& scenario = GetParam();
    ASSERT_TRUE(syncAll(1));
    if (scenario.before)
    {
        scenario.before(*a);
        ASSERT_TRUE(syncAll());
        expectAllEqual();
    }
    scenario.change(*a, *b);
    EXPECT_TRUE(syncAll());
    if (scenario.conflict)
    {
        const FerryTest::SyncTree remote = serverTree();
        EXPECT_TRUE(a->tree() == remote) << a->tree().differences(remote);
    }
    else
        expectAllEqual();
    if (scenario.check)
        scenario.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TwoClientSync, ::testing::ValuesIn(SCENARIOS),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

namespace {

using TwoClientVolume = FerryTest::TwoClientFixture;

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
