// The checks that keep server names inside the sync folder.
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "support/TempDir.h"
#include "worker/LocalPathGuard.h"

using Varmel::Sync::LocalPathGuard;

TEST(LocalPathGuard, DeltaRecordNames)
{
    const std::string folder = "/ann@example";
    struct Case
    {
        const char* what;
        std::string name, parent, fullPath, flags;
        bool safe;
    };
    const std::string nul("bad\0name", 8);
    const std::vector<Case> cases = {
        {"a file", "a.txt", "/ann@example/Docs", "/ann@example/Docs/a.txt", "", true},
        {"the folder itself", "ann@example", "/", "/ann@example", "", true},
        {"a top-level item", "b", "/ann@example", "/ann@example/b", "", true},
        {"a trailing slash", "Docs", "/ann@example/", "/ann@example/Docs/", "", true},
        {"an excluded item without paths", "x", "", "", "SKIP", true},
        {"an excluded item with a bad name", "..", "", "", "SKIP", false},
        {"empty name", "", "/ann@example", "/ann@example/", "", false},
        {"dot-dot name", "..", "/ann@example", "/ann@example/..", "", false},
        {"dot name", ".", "/ann@example", "/ann@example/.", "", false},
        {"dot-dot inside the path", "a", "/ann@example/../x", "/ann@example/../x/a", "", false},
        {"dot inside the path", "a", "/ann@example/.", "/ann@example/./a", "", false},
        {"backslash in the name", "a\\b", "/ann@example", "/ann@example/a\\b", "", false},
        {"NUL in the name", nul, "/ann@example", "/ann@example/" + nul, "", false},
        {"NUL in the parent", "a", "/ann@example/" + nul, "/ann@example/" + nul + "/a", "", false},
        {"name is not the last component", "a.txt", "/ann@example", "/ann@example/b.txt", "", false},
        {"parent is not the path's folder", "a.txt", "/ann@example/Other", "/ann@example/Docs/a.txt", "", false},
        {"outside the sync folder", "passwd", "/etc", "/etc/passwd", "", false},
        {"a sibling folder that shares the start", "x", "/ann@example2", "/ann@example2/x", "", false},
        {"no path at all", "a", "", "", "", false},
    };
    for (const Case& c : cases)
    {
        Record fields{{"name", c.name}, {"parent", c.parent}, {"fullpath", c.fullPath}, {"flags", c.flags}};
        std::string why;
        EXPECT_EQ(c.safe, LocalPathGuard::isSafeDeltaRecord(fields, folder, why)) << c.what << ": " << why;
    }
}

TEST(LocalPathGuard, LocalPathsStayBelowTheirRootWithNoLinkOnTheWay)
{
    FerryTest::TempDir dir;
    const std::string root = dir / "root";
    Poco::File(root + "/inner/deeper").createDirectories();
    dir.write("root/inner/file.txt", "x");
    Poco::File(dir / "outside").createDirectories();
    // A sibling whose name begins with the root's: inside by text, not by path.
    Poco::File(dir / "root-old/sub").createDirectories();
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), (root + "/out").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "root-old").c_str(), (root + "/old").c_str()));
    ASSERT_EQ(0, ::symlink((root + "/inner").c_str(), (root + "/in").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), (root + "/inner/deeper/out").c_str()));

    struct Case
    {
        std::string path;
        bool inside;
    };
    const std::vector<Case> cases = {
        {root + "/a.txt", true},
        {root + "/inner/deeper/a.txt", true},
        {root + "/not/yet/made/a.txt", true},
        {root + "/in/a.txt", false},            // a linked folder, even one that leads back inside
        {root + "/in/new/a.txt", false},
        {root + "/inner/file.txt/a.txt", true}, // a file on the way makes way for a folder
        {root + "/out", true},                  // the link itself, never followed
        {root + "/out/a.txt", false},
        {root + "/out/new/a.txt", false},
        {root + "/inner/deeper/out/a.txt", false}, // a link further down
        {root + "/old/a.txt", false},
        {root + "/old/sub/a.txt", false},
        {root + "/in/deeper/out/a.txt", false},
        {root + "/../outside/a.txt", false},
        {root + "/inner/../../outside", false},
        {root + "/./a.txt", false},
        {root + "//a.txt", false},
        {root, false},
        {root + "/", false},
        {root + "2/a.txt", false},
        {dir / "outside/a.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, LocalPathGuard::isInside(root, c.path)) << c.path;
    EXPECT_TRUE(LocalPathGuard::isInside(root + "/", root + "/a.txt"));

    // The root has to resolve, also for its own entries; a root that is a
    // link counts as the folder it points to.
    const std::string linkedRoot = dir / "linked";
    const std::string danglingRoot = dir / "dangling";
    ASSERT_EQ(0, ::symlink(root.c_str(), linkedRoot.c_str()));
    ASSERT_EQ(0, ::symlink((dir / "gone").c_str(), danglingRoot.c_str()));
    EXPECT_TRUE(LocalPathGuard::isInside(linkedRoot, linkedRoot + "/a.txt"));
    EXPECT_TRUE(LocalPathGuard::isInside(linkedRoot, linkedRoot + "/inner/a.txt"));
    EXPECT_FALSE(LocalPathGuard::isInside(linkedRoot, linkedRoot + "/in/a.txt"));
    EXPECT_FALSE(LocalPathGuard::isInside(linkedRoot, linkedRoot + "/out/a.txt"));
    for (const std::string& missing : {dir / "gone", danglingRoot})
    {
        EXPECT_FALSE(LocalPathGuard::isInside(missing, missing + "/a.txt")) << missing;
        EXPECT_FALSE(LocalPathGuard::isInside(missing, missing + "/sub/a.txt")) << missing;
    }
}

TEST(LocalPathGuard, RememberedFoldersAreCheckedAgainWhenUsed)
{
    FerryTest::TempDir dir;
    const std::string root = dir / "root";
    Poco::File(root + "/a/b").createDirectories();
    Poco::File(dir / "outside/b").createDirectories();
    LocalPathGuard::Verified verified;

    // Outside a pass nothing is remembered.
    EXPECT_TRUE(verified.isInside(root, root + "/a/b/f.txt"));
    EXPECT_EQ(0u, verified.remembered());

    struct Swap
    {
        const char* what;
        std::string folder; // swapped for a link after it was found inside
        std::string target;
        std::string movedTo; // where the folder goes (beside itself when empty)
    };
    const std::vector<Swap> swaps = {
        {"the file's own folder", root + "/a/b", dir / "outside/b", ""},
        {"a folder above it", root + "/a", dir / "outside", ""},
        // The file's folder keeps its identity: only the way to it changed.
        {"a folder above it moved out whole, a link to it in its place", root + "/a", dir / "moved-a",
         dir / "moved-a"},
    };
    int round = 0;
    for (const Swap& s : swaps)
    {
        SCOPED_TRACE(s.what);
        const LocalPathGuard::Verified::Pass pass(verified);
        EXPECT_TRUE(verified.isInside(root, root + "/a/b/f.txt"));
        EXPECT_TRUE(verified.isInside(root, root + "/a/b/g.txt"));
        EXPECT_EQ(1u, verified.remembered());
        EXPECT_TRUE(verified.isKnownFolder(root, root + "/a/b"));
        // The folder moves aside and a link to a folder outside takes its place.
        const std::string movedTo = s.movedTo.empty() ? s.folder + "-" + std::to_string(round++) : s.movedTo;
        ASSERT_EQ(0, ::rename(s.folder.c_str(), movedTo.c_str()));
        ASSERT_EQ(0, ::symlink(s.target.c_str(), s.folder.c_str()));
        EXPECT_FALSE(verified.isKnownFolder(root, root + "/a/b"));
        EXPECT_FALSE(verified.isInside(root, root + "/a/b/f.txt"));
        EXPECT_FALSE(verified.isInside(root, root + "/a/b/g.txt"));
        // Once the folder is back, paths in it are inside again.
        ASSERT_EQ(0, ::unlink(s.folder.c_str()));
        Poco::File(root + "/a/b").createDirectories();
        EXPECT_TRUE(verified.isInside(root, root + "/a/b/f.txt"));
    }
    EXPECT_EQ(0u, verified.remembered());

    // Folders not made yet: a link that appears where the way went missing,
    // below the root or right at it, is caught as well.
    for (const std::string& missing : {root + "/a/new", root + "/fresh"})
    {
        SCOPED_TRACE(missing);
        const LocalPathGuard::Verified::Pass pass(verified);
        const std::string file = missing + "/deeper/f.txt";
        EXPECT_TRUE(verified.isInside(root, file));
        EXPECT_TRUE(verified.isInside(root, file));
        EXPECT_EQ(1u, verified.remembered());
        EXPECT_FALSE(verified.isKnownFolder(root, missing + "/deeper")) << "not made yet";
        ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), missing.c_str()));
        EXPECT_FALSE(verified.isInside(root, file));
        ASSERT_EQ(0, ::unlink(missing.c_str()));
        // Made by the caller after all: inside.
        Poco::File(missing + "/deeper").createDirectories();
        EXPECT_TRUE(verified.isInside(root, file));
    }

    // What a sweep took for granted ends with it.
    {
        const LocalPathGuard::Verified::Pass pass(verified);
        {
            const LocalPathGuard::Verified::Sweep sweep(verified);
            EXPECT_TRUE(verified.isInside(root, root + "/a/b/f.txt"));
            EXPECT_TRUE(verified.isInside(root, root + "/a/b/g.txt"));
            EXPECT_FALSE(verified.isInside(root, root + "/a/b/../g.txt"));
        }
        ASSERT_EQ(0, ::rename((root + "/a/b").c_str(), (root + "/a/b-swept").c_str()));
        ASSERT_EQ(0, ::symlink((dir / "outside/b").c_str(), (root + "/a/b").c_str()));
        EXPECT_FALSE(verified.isInside(root, root + "/a/b/f.txt"));
        ASSERT_EQ(0, ::unlink((root + "/a/b").c_str()));
        Poco::File(root + "/a/b").createDirectories();
    }

    // A pass begun inside another belongs to it.
    const LocalPathGuard::Verified::Pass outer(verified);
    {
        const LocalPathGuard::Verified::Pass inner(verified);
        EXPECT_TRUE(verified.isInside(root, root + "/a/b/f.txt"));
    }
    EXPECT_EQ(1u, verified.remembered());
}
