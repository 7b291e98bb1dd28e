/*
 * Checks the functions that carry paths and names between the server side and the local side of an
 * offline job. Most tests walk a table of literal inputs and expected results, tracing or printing
 * the row so that a failure names its case. Path translation is tried in both directions, with
 * refusals beside the accepted paths. Names of conflict copies are built and then led back to
 * their file, and temporary download names are told from similar ones. The tests share only
 * constants and a row type, so they can run in any order.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "offline/FOOfflinePaths.h"
#include "worker/LocalFileReplacer.h"

using namespace Varmel::Sync;

namespace {

// Built from a count and a character, because the literal "\0" would convert to an empty string.
// Appending this constant really puts the zero byte into a path.
const std::string NUL(1, '\0');

// One row for either direction: path is a server path in the first table and a local path in the
// second. An empty expected value can mark a refusal because no accepted row yields an empty path;
// even the server root comes back as "/".
struct Translation
{
    const char* what;
    std::string path;
    std::string remoteBase;
    std::string localBase;
    std::string expected; // empty: refused
};

} // namespace

TEST(FOOfflinePaths, RemoveEndingSlashTakesOneSeparatorOnly)
{
    // Either kind of slash counts as the ending separator, and one call takes one: "/a//" keeps
    // its first slash. A lone "/" stays, since removing it would turn the root into an empty path.
    EXPECT_EQ(FORemoveEndingSlash("/data/docs/"), "/data/docs");
    EXPECT_EQ(FORemoveEndingSlash("C:\\docs\\"), "C:\\docs");
    EXPECT_EQ(FORemoveEndingSlash("/a//"), "/a/");
    EXPECT_EQ(FORemoveEndingSlash("/a/\\"), "/a/");
    EXPECT_EQ(FORemoveEndingSlash("/"), "/");
    EXPECT_EQ(FORemoveEndingSlash(""), "");
    EXPECT_EQ(FORemoveEndingSlash("/a"), "/a");
}

TEST(FOOfflinePaths, ServerPathsBecomeLocalPathsOnlyInsideTheJobFolder)
{
    // The base must match as whole components. "/Backups/DocsOld/a" begins with the text
    // "/Backups/Docs" but the next character is no separator, and "/Backups/Xxxx/a" would pass if
    // only lengths were compared. Ending separators on either base make no difference to the
    // result. A zero byte is refused because C file calls stop at it and would open "a.txt" for a
    // longer name.
    const std::vector<Translation> rows = {
        {"below the base", "/Backups/Docs/a", "/Backups/Docs", "/home/u/Docs/", "/home/u/Docs/a"},
        {"base with ending separator", "/Backups/Docs/a", "/Backups/Docs/", "/home/u/Docs/", "/home/u/Docs/a"},
        {"deeper", "/Backups/Docs/a/b c/d.txt", "/Backups/Docs", "/home/u/Docs", "/home/u/Docs/a/b c/d.txt"},
        {"the base itself", "/Backups/Docs", "/Backups/Docs", "/home/u/Docs/", "/home/u/Docs"},
        {"the base with a separator", "/Backups/Docs/", "/Backups/Docs", "/home/u/Docs", "/home/u/Docs"},
        {"folder entry ending in /", "/Backups/Docs/a/", "/Backups/Docs", "/home/u/Docs", "/home/u/Docs/a"},
        {"server root as base", "/a/b", "/", "/home/u/Root", "/home/u/Root/a/b"},
        {"dots inside a name", "/Backups/Docs/..a/b..", "/Backups/Docs", "/home/u/Docs", "/home/u/Docs/..a/b.."},
        // Refused: what would land outside the local folder or on a path
        // the listing did not name.
        {"sibling sharing the prefix", "/Backups/DocsOld/a", "/Backups/Docs", "/home/u/Docs", ""},
        {"another folder of the same length", "/Backups/Xxxx/a", "/Backups/Docs", "/home/u/Docs", ""},
        {"shorter than the base", "/Backups", "/Backups/Docs", "/home/u/Docs", ""},
        {"empty path", "", "/Backups/Docs", "/home/u/Docs", ""},
        {"parent component", "/Backups/Docs/../../etc/passwd", "/Backups/Docs", "/home/u/Docs", ""},
        {"parent as last component", "/Backups/Docs/a/..", "/Backups/Docs", "/home/u/Docs", ""},
        {"current component", "/Backups/Docs/./a", "/Backups/Docs", "/home/u/Docs", ""},
        {"empty component", "/Backups/Docs//a", "/Backups/Docs", "/home/u/Docs", ""},
        {"two ending separators", "/Backups/Docs/a//", "/Backups/Docs", "/home/u/Docs", ""},
        {"NUL in a name", "/Backups/Docs/a" + NUL + "/../x", "/Backups/Docs", "/home/u/Docs", ""},
        {"NUL at the end", "/Backups/Docs/a.txt" + NUL, "/Backups/Docs", "/home/u/Docs", ""},
        {"relative path", "Backups/Docs/a", "/Backups/Docs", "/home/u/Docs", ""},
        {"root base, relative path", "a/b", "/", "/home/u/Root", ""},
    };
    for (const Translation& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::string name;
        if (row.expected.empty())
        {
            // The throwing translation and the boolean check have to agree on each row, so a path
            // refused by one is never accepted by the other.
            EXPECT_THROW(FOTranslateToNativePath(row.path, row.remoteBase, row.localBase), std::out_of_range);
            EXPECT_FALSE(FOCheckRemotePath(row.path, row.remoteBase, &name));
        }
        else
        {
            EXPECT_EQ(FOTranslateToNativePath(row.path, row.remoteBase, row.localBase), row.expected);
            // The expected name is cut from the local result, which works because both sides end
            // in the same component. For the row with the base itself this holds since both bases
            // end in "Docs".
            EXPECT_TRUE(FOCheckRemotePath(row.path, row.remoteBase, &name));
            // The name to store is the last component of the accepted path.
            EXPECT_EQ(name, row.expected.substr(row.expected.rfind('/') + 1));
        }
    }
}

TEST(FOOfflinePaths, LocalPathsBecomeServerPathsOnlyInsideTheJobFolder)
{
    // The argument order stays path, server base, local base, although the path is now a local
    // one. With the server root as target the joint must not double the slash: "/home/u/Root/a"
    // gives "/a", and the local base alone gives "/".
    const std::vector<Translation> rows = {
        {"local base with ending separator", "/home/u/Docs/a/b.txt", "/Backups/Docs", "/home/u/Docs/",
         "/Backups/Docs/a/b.txt"},
        {"server base with ending separator", "/home/u/Docs/a", "/Backups/Docs/", "/home/u/Docs", "/Backups/Docs/a"},
        {"the local base itself", "/home/u/Docs/", "/Backups/Docs/", "/home/u/Docs/", "/Backups/Docs"},
        {"server root as target", "/home/u/Root/a", "/", "/home/u/Root", "/a"},
        {"server root, the base itself", "/home/u/Root", "/", "/home/u/Root", "/"},
        {"sibling sharing the prefix", "/home/u/Docs2/a", "/Backups/Docs", "/home/u/Docs", ""},
        {"outside the local folder", "/home/u/Other/a", "/Backups/Docs", "/home/u/Docs", ""},
        {"parent component", "/home/u/Docs/../Other", "/Backups/Docs", "/home/u/Docs", ""},
    };
    for (const Translation& row : rows)
    {
        SCOPED_TRACE(row.what);
        if (row.expected.empty())
            EXPECT_THROW(FOTranslateToRemotePath(row.path, row.remoteBase, row.localBase), std::out_of_range);
        else
            EXPECT_EQ(FOTranslateToRemotePath(row.path, row.remoteBase, row.localBase), row.expected);
    }
}

TEST(FOOfflinePaths, UsableNamesAreSingleComponents)
{
    // Only the exact names "." and ".." are special, so "..." passes. A backslash is an ordinary
    // character here, unlike in the removal of an ending slash. Elements are spelled as
    // std::string because a braced list in a range-for needs a single type.
    for (const std::string& name : {std::string("a"), std::string("..."), std::string(".hidden"),
                                     std::string("a\\b"), std::string("na\xC3\xAFve")})
        EXPECT_TRUE(FOIsUsableName(name)) << name;
    for (const std::string& name :
         {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("/"), "a" + NUL})
        EXPECT_FALSE(FOIsUsableName(name)) << name;
}

TEST(FOOfflinePaths, TrimNameKeepsBothEndsFromTheLimitOn)
{
    // Trimming starts when the length reaches the limit, so 39 characters pass a limit of 40 and
    // 40 do not.
    const std::string name39(39, 'x');
    EXPECT_EQ(FOTrimName(name39, 40), name39);

    const std::string name40 = std::string(20, 'a') + std::string(20, 'b');
    // Half the limit is kept from each end and the dots come on top: 20 + 3 + 20 makes 43
    // characters for a limit of 40. The limit is therefore no upper bound for the result.
    EXPECT_EQ(FOTrimName(name40, 40), std::string(20, 'a') + "..." + std::string(20, 'b'));

    const std::string name100 = std::string(50, 'a') + std::string(50, 'b');
    const std::string trimmed = FOTrimName(name100, 80);
    EXPECT_EQ(trimmed, std::string(40, 'a') + "..." + std::string(40, 'b'));

    // An odd limit rounds its half down: 3 / 2 keeps one character at each end. With zero or a
    // negative limit nothing but the dots remains, while an empty name under a positive limit
    // stays empty.
    EXPECT_EQ(FOTrimName("abc", 3), "a...c");
    EXPECT_EQ(FOTrimName("", 40), "");
    EXPECT_EQ(FOTrimName("abc", 0), "...");
    EXPECT_EQ(FOTrimName("abc", -5), "...");
}

// Every copy name leads back to its file, and numbered names never pass for
// another number than the one written.
TEST(FOOfflinePaths, ConflictCopyNamesLeadBackToTheirFile)
{
    // Number 1 is written without a number; from 2 on, "_2" and so forth goes before the last
    // extension only, hence "a.tar_3.gz". The leading dot of ".profile" starts no extension, so
    // the number goes to the end.
    const struct
    {
        std::string name;
        int number;
        std::string copy;
    } rows[] = {
        {"report.txt", 1, "Conflict_report.txt"},
        {"report.txt", 2, "Conflict_report_2.txt"},
        {"report.txt", 12, "Conflict_report_12.txt"},
        {"a.tar.gz", 3, "Conflict_a.tar_3.gz"},
        {"README", 2, "Conflict_README_2"},
        {".profile", 2, "Conflict_.profile_2"},
        {"plan_2.txt", 1, "Conflict_plan_2.txt"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.copy, FOConflictCopyName(row.name, row.number)) << row.name << " " << row.number;
        const std::vector<std::string> originals = FOConflictCopyOriginals(row.copy);
        EXPECT_TRUE(fileExists(originals, row.name)) << row.copy;
        EXPECT_TRUE(FOIsConflictCopyOf(row.copy, row.name)) << row.copy;
    }
    // This copy name has two readings: the first copy of "plan_2.txt" or the second of "plan.txt".
    // Both are returned, the unnumbered reading first.
    EXPECT_EQ((std::vector<std::string>{"plan_2.txt", "plan.txt"}), FOConflictCopyOriginals("Conflict_plan_2.txt"));
    // Only one reading is left when the ending is no number the naming would write: 1 is never
    // written, nor is a leading zero, and "_" or "_x2" holds no plain number.
    EXPECT_EQ(std::vector<std::string>{"a_1.txt"}, FOConflictCopyOriginals("Conflict_a_1.txt"));
    EXPECT_EQ(std::vector<std::string>{"a_02.txt"}, FOConflictCopyOriginals("Conflict_a_02.txt"));
    EXPECT_EQ(std::vector<std::string>{"a_.txt"}, FOConflictCopyOriginals("Conflict_a_.txt"));
    EXPECT_EQ(std::vector<std::string>{"a_x2.txt"}, FOConflictCopyOriginals("Conflict_a_x2.txt"));
    EXPECT_TRUE(FOConflictCopyOriginals("report.txt").empty());
    EXPECT_TRUE(FOConflictCopyOriginals("Conflict_").empty());
    EXPECT_TRUE(FOConflictCopyOriginals("My Conflict_report.txt").empty());
}

// A copy name that would pass the file-name limit is shortened to fit: the
// name loses its end, never half a character; the extension and the number
// stay, unless the extension alone is too long to keep.
TEST(FOOfflinePaths, ConflictCopyNamesFitTheFileNameLimit)
{
    // 82 of these make 246 bytes, so the name has to be cut at a place where a character may
    // straddle the limit.
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    std::string euros;
    for (int i = 0; i < 82; ++i)
        euros += euro;
    // The shortened ASCII rows fill 255 bytes exactly: "Conflict_" takes 9, ".txt" 4 and "_2" 2,
    // leaving 242 for the name, or 240 with the number. The three-byte characters leave room for
    // 242 bytes too, but only 80 whole ones fit, so 240 are used. An extension of 251 bytes cannot
    // be kept whole and is cut as part of the name, with the number at the very end.
    const struct
    {
        std::string name;
        int number;
        std::string copy;
    } rows[] = {
        {std::string(246, 'n') + ".txt", 1, "Conflict_" + std::string(242, 'n') + ".txt"},
        {std::string(246, 'n') + ".txt", 2, "Conflict_" + std::string(240, 'n') + "_2.txt"},
        {std::string(246, 'n') + ".txt", 1000, "Conflict_" + std::string(237, 'n') + "_1000.txt"},
        {std::string(242, 'n') + ".txt", 1, "Conflict_" + std::string(242, 'n') + ".txt"},
        {euros + ".txt", 1, "Conflict_" + euros.substr(0, 240) + ".txt"},
        {euros + ".txt", 2, "Conflict_" + euros.substr(0, 240) + "_2.txt"},
        {"a." + std::string(250, 'x'), 1, "Conflict_a." + std::string(244, 'x')},
        {"a." + std::string(250, 'x'), 3, "Conflict_a." + std::string(242, 'x') + "_3"},
        {std::string(300, 'n'), 2, "Conflict_" + std::string(244, 'n') + "_2"},
    };
    for (const auto& row : rows)
    {
        const std::string copy = FOConflictCopyName(row.name, row.number);
        EXPECT_EQ(row.copy, copy) << row.name.size() << " " << row.number;
        EXPECT_LE(copy.size(), FO_NAME_LIMIT);
        // A shortened copy no longer holds the full name, so it is checked against a given file
        // name. The next line makes sure that a different long name is still turned down.
        EXPECT_TRUE(FOIsConflictCopyOf(copy, row.name)) << copy;
        EXPECT_FALSE(FOIsConflictCopyOf(copy, "other" + row.name)) << copy;
    }
    EXPECT_FALSE(FOIsConflictCopyOf("Conflict_plan_2.txt", "report.txt"));
    EXPECT_FALSE(FOIsConflictCopyOf("Conflict_plan_02.txt", "plan.txt"));
    EXPECT_TRUE(FOIsConflictCopyOf("Conflict_plan_2.txt", "plan.txt"));
}

// The temporary files of offline downloads by their names: the prefix, a
// process number, "-", a serial and ".part", nothing else. The clean-up of
// downloads cut short acts on a recorded file only under such a name.
TEST(FOOfflinePaths, DownloadTemporaryNamesAreTold)
{
    const std::string prefix = Varmel::Sync::LocalFileReplacer::TEMP_PREFIX;
    for (const std::string& name : {prefix + "12-0.part", prefix + "4194304-77.part"})
        EXPECT_TRUE(FOIsDownloadTemporaryName(name)) << name;
    // Each name breaks one part of the pattern: a missing process number or serial, letters among
    // the digits, another ending, text after ".part", or a different prefix. "12-34xpart" shows
    // that the dot must be a real dot.
    for (const std::string& name : {prefix + "12-0", prefix + "12.part", prefix + "-0.part", prefix + "12-.part",
                                    prefix + "12-0x.part", prefix + "notes.part", prefix + "server-version",
                                    prefix + "12-34.txt", prefix + "12-34xpart", prefix + "12-0.part.txt",
                                    std::string("ferry-part-12-0.part"), std::string("a.part")})
        EXPECT_FALSE(FOIsDownloadTemporaryName(name)) << name;
}

TEST(FOOfflinePaths, FoldersSortBeforeWhatTheyHoldAndListsMatchExactly)
{
    // Entries differ in their path alone, so the order below can come from nothing else.
    auto entry = [](const std::string& path) {
        return FOOfflineEntryPtr(new FOOfflineEntry(path, 0, "", "", 0, 0, "", "", ""));
    };
    // The order is not by depth: "/a/b" goes before the shallower "/ab", which keeps a folder's
    // contents right behind it. Equal paths compare false both ways, as std::sort requires of its
    // comparison.
    EXPECT_TRUE(sortNFDirsByShallowFirst(entry("/a"), entry("/a/b")));
    EXPECT_TRUE(sortNFDirsByShallowFirst(entry("/a/b"), entry("/ab")));
    EXPECT_FALSE(sortNFDirsByShallowFirst(entry("/a/b"), entry("/a")));
    EXPECT_FALSE(sortNFDirsByShallowFirst(entry("/a"), entry("/a")));

    // The search runs over the given list, not the disk, and compares whole names with their case.
    EXPECT_FALSE(fileExists({}, "a"));
    EXPECT_TRUE(fileExists({"b", "a"}, "a"));
    EXPECT_FALSE(fileExists({"A", "a.txt"}, "a"));

    // Both conversions return the path unchanged here, keeping the backslash and the ending slash.
    EXPECT_EQ(FOconvertToStdPath("/a\\b/"), "/a\\b/");
    EXPECT_EQ(FOconvertToNativePath("/a\\b/"), "/a\\b/");
}
