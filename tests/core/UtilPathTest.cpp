#include <unistd.h>

#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "core/ScopedEnv.h"
#include "core/Util.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Varmel::Util;

using FerryTest::ScopedEnv;

TEST(UtilPathTest, SplitFolder)
{
    struct Row { const char* path; const char* parent; const char* name; };
    const Row rows[] = {
        {"/home/u/f.txt", "/home/u/", "f.txt"},
        {"a\\b/c", "a/b/", "c"},
        {"file", "", "file"},
        {"a/b/", "a/b/", ""},
        {"/", "/", ""},
        {"a//b", "a//", "b"},
    };
    for (const Row& r : rows)
    {
        std::string name = "old";
        std::string parent;
        splitFolder(r.path, name, parent);
        EXPECT_EQ(parent, r.parent) << r.path;
        EXPECT_EQ(name, r.name) << r.path;
    }

    std::string name = "keep";
    std::string parent = "base/";
    splitFolder("x/y", name, parent);
    EXPECT_EQ(parent, "base/x/");
    EXPECT_EQ(name, "y");

    splitFolder("", name, parent);
    EXPECT_EQ(parent, "base/x/");
    EXPECT_EQ(name, "y");
}

TEST(UtilPathTest, SeparatorsAtTheEnd)
{
    struct Row { const char* path; const char* ending; const char* url; };
    const Row rows[] = {
        {"", "", ""},
        {"a", "a/", "a/"},
        {"a/", "a/", "a/"},
        {"a//", "a/", "a//"},
        {"a\\\\", "a/", "a\\\\/"},
        {"a/\\/", "a/", "a/\\/"},
        {"/", "/", "/"},
        {"\\/\\", "/", "\\/\\/"},
    };
    for (const Row& r : rows)
    {
        std::string out = "junk";
        addEndingSeparator(r.path, out);
        EXPECT_EQ(out, r.ending) << r.path;
        out = "junk";
        addSeparatorToURL(r.path, out);
        EXPECT_EQ(out, r.url) << r.path;
    }

    struct Strip { const char* in; const char* out; };
    const Strip strips[] = {{"a/", "a/"}, {"a\\", "a"}, {"a\\\\", "a\\"}, {"", ""}, {"\\", ""}};
    for (const Strip& s : strips)
    {
        std::string path = s.in;
        removeEndingSeparator(path);
        EXPECT_EQ(path, s.out) << s.in;
    }
}

// The server address as every line shows it: a password written into the
// user part of the address never reaches one.
TEST(UtilPathTest, AnAddressLosesItsUserPartAndNothingElse)
{
    struct Row { const char* url; const char* shown; };
    const Row rows[] = {
        {"http://alice:S3cret@127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://alice:S3cret@files.example.com/base?x=1#y", "https://files.example.com/base?x=1#y"},
        {"https://alice@files.example.com", "https://files.example.com"},
        // A password may hold "@" itself: the last one ends the user part.
        {"https://alice:p@ss@host:443/", "https://host:443/"},
        {"https://host/ann@example/Docs", "https://host/ann@example/Docs"},
        {"https://host?who=a@b", "https://host?who=a@b"},
        {"https://host", "https://host"},
        // Without a scheme the first segment is the authority all the same.
        {"alice:S3cret@127.0.0.1:8080", "127.0.0.1:8080"},
        {"127.0.0.1:8080/a@b", "127.0.0.1:8080/a@b"},
        {"@host", "host"},
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.shown, addressWithoutUser(r.url)) << r.url;
}

TEST(UtilPathTest, GetPathAndHasEnding)
{
    EXPECT_EQ(getPath("/a/b/c"), "/a/b");
    EXPECT_EQ(getPath("/a/b/"), "/a/b");
    EXPECT_EQ(getPath("abc"), "abc");
    EXPECT_EQ(getPath("a\\b"), "a\\b");
    EXPECT_EQ(getPath("/x"), "");

    EXPECT_TRUE(hasEnding("file.txt", ".txt"));
    EXPECT_TRUE(hasEnding("file.txt", ""));
    EXPECT_TRUE(hasEnding("", ""));
    EXPECT_FALSE(hasEnding("txt", ".txt"));
    EXPECT_FALSE(hasEnding("file.txt", ".TXT"));
}

TEST(UtilPathTest, ConvertSeparators)
{
    EXPECT_EQ(convertPathToWindows("a/b\\c"), "a//b//c");
    EXPECT_EQ(convertPathToWindows("abc"), "abc");
    EXPECT_EQ(convertPathToNonNative("a/b\\c"), "a\\b\\c");
    EXPECT_EQ(convertPathToNative("a\\b"), "a/b");
    EXPECT_EQ(convertPathToNative("a\\\\b/c"), "a//b/c");
}

TEST(UtilPathTest, GetExtension)
{
    EXPECT_EQ(getExtension("/a/b.c/file.TXT"), "TXT");
    EXPECT_EQ(getExtension("/a/b.c/file"), "");
    EXPECT_EQ(getExtension("archive.tar.gz"), "gz");
    EXPECT_EQ(getExtension(""), "");
}

TEST(UtilPathTest, IsAllowedFileRefusesOwnDataFiles)
{
    struct Row { const char* name; bool allowed; };
    const Row rows[] = {
        {"Profile.DB", false},        {"x/ROOTLIST.XML.bak", false}, {"data.VarmelDB", false},
        {"myini.db", false},          {"profile.vr", false},         {"profile.txt", true},
        {"rootlist.xm", true},        {"", true},                    {"\xc3\x84profile.db", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(isAllowedFile(r.name), r.allowed) << r.name;
}

TEST(UtilPathTest, HomeFolders)
{
    struct Row { const char* home; const char* homePath; const char* userPath; };
    const Row rows[] = {
        {"/home/u/", "/home/u", "/home/u/"},
        {"/home/u", "/home/u", "/home/u/"},
        {"/", "", "/"},
        {"", "", ""},
    };
    for (const Row& r : rows)
    {
        ScopedEnv home("HOME", r.home);
        EXPECT_EQ(getUserHomePath(), r.homePath) << r.home;
        EXPECT_EQ(getUserPath(), r.userPath) << r.home;
    }
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(getDesktopPath(), "/home/u/Desktop");
    EXPECT_EQ(getDocumentsPath(), "");
    EXPECT_EQ(getDownloadsPath(), "");
}

TEST(UtilPathTest, ExecutableFolderBecomesWorkingDirectory)
{
    std::string folder = getCurrentExecutablePath();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    EXPECT_TRUE(Poco::File(folder + "/core_tests").exists());
    EXPECT_EQ(getCurrentExePath(), folder);

    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof(old)), nullptr);
    EXPECT_EQ(setWorkingDirectoryToExePath(), folder);
    EXPECT_EQ(Poco::Path::current(), folder + "/");
    ASSERT_EQ(::chdir(old), 0);
}

TEST(UtilPathTest, FailedDirectoryChangeIsLogged)
{
    FerryTest::LogCapture log({"root"});
    setWorkingDirectory("/no/such/folder");
    std::vector<std::string> lines = log.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], " Error changing directory to /no/such/folder with errno 2");
}
