/*
 * Checks the scan's helpers for deciding whether a file has changed, together with its path,
 * presence, permission and error-text helpers. The change checks set a stored side (checksum, time
 * text, exact nanoseconds) against a file side (path, size, modified time), and the settings
 * choose which of them decides. Times come in three scales that must not be mixed: 100 ns ticks
 * counted from 1582, nanoseconds counted from 1970, and UTC text to the second. The tests share no
 * fixture; those that touch the disk build their own temporary folders, so they can run in any
 * order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <gtest/gtest.h>
#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/Timezone.h>

#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "scan/ScanErrorCodes.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "FaultyScanFileSystem.h"
#include "ScanSettings.h"

using namespace Varmel::Sync;
using FerryTest::settingsWith;

namespace {

// Gives the checksum as decimal text, the form in which sameFileCRC takes the stored value.
// Poco::Checksum computes a CRC-32 unless told otherwise.
std::string crcOf(const std::string& bytes)
{
    Poco::Checksum sum;
    sum.update(bytes.data(), static_cast<unsigned>(bytes.size()));
    return std::to_string(sum.checksum());
}

// Uses lstat so that a symbolic link would report its own mode and not that of its target. The
// mask drops the file type bits and keeps the permission, set-id and sticky bits.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

// Poco's utcTime() counts in steps of 100 ns, so one second is ten million of them.
const Poco::Int64 TICKS_PER_SECOND = 10000000;

} // namespace

TEST(FSUtilTest, SameFileCrcFollowsTheSettings)
{
    FerryTest::TempDir dir;
    dir.write("f", "new content");
    const std::string path = dir / "f";
    const std::string current = crcOf("new content");
    const std::string stale = crcOf("old content");
    const Poco::Int64 modified = Poco::Timestamp::fromEpochTime(1623074589).utcTime(); // 2021-06-07 14:03:09
    const std::string sameText = "2021-06-07 14:03:09";
    const std::string otherText = "2021-06-07 14:03:08";
    // The length of "new content", the bytes written above.
    const Poco::Int64 size = 11;

    struct Row
    {
        const char* what;
        Record settings;
        std::string crc;
        std::string modText;
        bool unchanged;
        // Counted apart from the result, because a differing time is logged even where the file
        // still ends up as unchanged.
        int modFailLines;
    };
    // The time is looked at first: an equal one settles the matter, so a stale checksum beside it
    // does no harm. A differing time means changed only with "checkcrc" "0"; with "1" the checksum
    // has the last word, and with the key missing the file counts as unchanged. Missing and "0"
    // are thus different settings. An empty stored time or checksum gives nothing to compare with
    // and counts as unchanged.
    const Row rows[] = {
        {"mod differs, crc 0", {{"checkmodtime", "1"}, {"checkcrc", "0"}}, stale, otherText, false, 1},
        {"mod differs, crc missing", {{"checkmodtime", "1"}}, stale, otherText, true, 1},
        {"mod differs, crc decides: changed", {{"checkmodtime", "1"}, {"checkcrc", "1"}}, stale, otherText, false, 1},
        {"mod differs, crc decides: same", {{"checkmodtime", "1"}, {"checkcrc", "1"}}, current, otherText, true, 1},
        {"mod equal wins over crc", {{"checkmodtime", "1"}, {"checkcrc", "1"}}, stale, sameText, true, 0},
        {"no stored mod text", {{"checkmodtime", "1"}, {"checkcrc", "0"}}, stale, "", true, 0},
        {"crc only, stored empty", {{"checkmodtime", "0"}, {"checkcrc", "1"}}, "", otherText, true, 0},
        {"crc only, changed", {{"checkcrc", "1"}}, stale, otherText, false, 0},
        {"crc only, same", {{"checkcrc", "1"}}, current, otherText, true, 0},
        {"nothing asked", {}, stale, otherText, true, 0},
    };
    for (const Row& row : rows)
    {
        // Made anew for each row, so that the count below covers this row's call alone.
        FerryTest::LogCapture log({"FolderCacheActivity"});
        EXPECT_EQ(row.unchanged, AttributeManager::sameFileCRC(settingsWith(row.settings), row.crc, row.modText,
                                     path, size, modified))
            << row.what;
        EXPECT_EQ(row.modFailLines, log.count("MOD Check FAIL: ")) << row.what;
    }
    // A file that cannot be read counts as unchanged.
    EXPECT_TRUE(AttributeManager::sameFileCRC(settingsWith({{"checkcrc", "1"}}), stale, "", dir / "missing", 3,
        modified));
}

// The limit is exclusive and works in both directions: exactly 60 seconds apart is already
// different, while 60 seconds less 10 ticks (one microsecond) is still the same. With false as the
// last argument even an hour's difference passes.
TEST(FSUtilTest, SameModifiedTimestampToleratesUnderAMinute)
{
    const Poco::Int64 base = Poco::Timestamp::fromEpochTime(1600000000).utcTime();
    EXPECT_FALSE(AttributeManager::sameModifiedTimestamp(base + 60 * TICKS_PER_SECOND, base, true));
    EXPECT_FALSE(AttributeManager::sameModifiedTimestamp(base - 60 * TICKS_PER_SECOND, base, true));
    EXPECT_TRUE(AttributeManager::sameModifiedTimestamp(base + 60 * TICKS_PER_SECOND - 10, base, true));
    EXPECT_TRUE(AttributeManager::sameModifiedTimestamp(base + 3600 * TICKS_PER_SECOND, base, false));
    // Recorded times are compared as they come, from either end of the range.
    const Poco::Int64 lowest = std::numeric_limits<Poco::Int64>::min();
    // These two values are 2^64 - 1 ticks apart, which a signed 64-bit difference cannot hold.
    // Wrapped around it would come out as -1 and look like a match, so the comparison has to avoid
    // a plain subtraction.
    const Poco::Int64 highest = std::numeric_limits<Poco::Int64>::max();
    EXPECT_FALSE(AttributeManager::sameModifiedTimestamp(highest, lowest, true));
    EXPECT_FALSE(AttributeManager::sameModifiedTimestamp(lowest, highest, true));
    EXPECT_FALSE(AttributeManager::sameModifiedTimestamp(lowest, base, true));
    EXPECT_TRUE(AttributeManager::sameModifiedTimestamp(lowest, lowest + 60 * TICKS_PER_SECOND - 1, true));
    // The distance is 599,999,999 ticks, one short of a minute, so the tolerance holds right up to
    // the end of the range as well.
    EXPECT_TRUE(AttributeManager::sameModifiedTimestamp(highest - 60 * TICKS_PER_SECOND + 1, highest, true));
}

TEST(FSUtilTest, TimeTexts)
{
    const Poco::Int64 utc = Poco::Timestamp::fromEpochTime(1623074589).utcTime();
    EXPECT_EQ("2021-06-07 14:03:09", AttributeManager::getUTCTimeStrFromUTCTimestamp(utc));
    // Local text must equal the UTC text of a moment moved by the zone's offset. Taking the offset
    // from Poco keeps the expectation independent of the zone the test runs in.
    Poco::Timestamp shifted = Poco::Timestamp::fromEpochTime(1623074589 + Poco::Timezone::tzd());
    EXPECT_EQ(AttributeManager::getUTCTimeStrFromUTCTimestamp(shifted.utcTime()),
        AttributeManager::getLocalTimeStrFromUTCTimestamp(utc));
    // An empty string is read as epoch second 0, taken as local time, hence the offset is
    // subtracted. TimeDiff is in microseconds, which is why the offset in seconds is multiplied by
    // a million.
    EXPECT_EQ(Poco::Timestamp::fromEpochTime(0) - Poco::Timestamp::TimeDiff(Poco::Timezone::tzd()) * 1000000,
        AttributeManager::getUTCTimeStampFromEpochStr(""));
    // Grouping commas are ignored: "1,234,567" reads as 1234567 before the offset is taken off.
    EXPECT_EQ(Poco::Timestamp::fromEpochTime(1234567 - Poco::Timezone::tzd()),
        AttributeManager::getUTCTimeStampFromEpochStr("1,234,567"));
}

// The stored time text read back to its whole seconds, as the scan compares
// them with a file's time.
TEST(FSUtilTest, TimeTextsReadBackToTheirSeconds)
{
    // Covers the epoch itself, a leap day, a second before 1970 (1969-12-30 23:59:59) and the last
    // second of 2099, which no longer fits a signed 32-bit count.
    for (const long long epoch : {0LL, 1623074589LL, 951782400LL /* 2000-02-29 */, -86401LL, 4102444799LL})
    {
        // Adds just under half a second, a part that the text cannot hold. Reading the text back
        // must therefore agree with wholeSeconds and not with the full tick value.
        const Poco::Int64 utc = Poco::Timestamp::fromEpochTime(epoch).utcTime() + 4999999;
        const std::string text = AttributeManager::getUTCTimeStrFromUTCTimestamp(utc);
        Poco::Int64 seconds = 0;
        ASSERT_TRUE(AttributeManager::wholeSecondsOfText(text, seconds)) << text;
        EXPECT_EQ(AttributeManager::wholeSeconds(utc), seconds) << text;
        // With 0 as the stored time value, the match here comes from the text. One second more on
        // the file's side, as in the next check, is enough to break it.
        EXPECT_TRUE(AttributeManager::sameSecondAsSynced(utc, 0, text)) << text;
        EXPECT_FALSE(AttributeManager::sameSecondAsSynced(utc + 10000000, 0, text)) << text;
    }
    Poco::Int64 seconds = 0;
    // The entry with the one-digit minute ends in a space, which brings it to the 19 characters of
    // a valid text, so a test of the length alone would let it through. Month 13 has the right
    // shape but is out of range.
    for (const char* bad : {"", "2021-06-07", "2021-06-07T14:03:09", "2021-13-07 14:03:09", "2021-06-07 14:3:09 ",
                            "20x1-06-07 14:03:09"})
        EXPECT_FALSE(AttributeManager::wholeSecondsOfText(bad, seconds)) << bad;
    // Seconds round down, before 1582 too.
    EXPECT_EQ(-1, AttributeManager::wholeSeconds(-1));
    // The last tick of second 0. Plain integer division would also turn the -1 above into 0, which
    // is why rounding down needs its own handling of negative values.
    EXPECT_EQ(0, AttributeManager::wholeSeconds(9999999));
}

TEST(FSUtilTest, CaseSensitiveFileExistsComparesNfcNames)
{
    FerryTest::TempDir dir;
    dir.write("README.txt", "x");
    dir.write("Cafe\xcc\x81.txt", "x"); // decomposed e + combining acute
    EXPECT_TRUE(caseSensitiveFileExists(dir / "README.txt"));
    EXPECT_FALSE(caseSensitiveFileExists(dir / "Readme.txt"));
    // The name on disk is the decomposed form, so this matches only if both sides are normalised
    // before they are compared.
    EXPECT_TRUE(caseSensitiveFileExists(dir / "Caf\xc3\xa9.txt")); // composed form
    EXPECT_FALSE(caseSensitiveFileExists(dir / "missing/README.txt"));
    // A path that ends in a slash has an empty last name, which matches no entry.
    EXPECT_FALSE(caseSensitiveFileExists(dir.path() + "/"));
}

TEST(FSUtilTest, CaseSensitivePresenceSkipsNamesItCannotNormaliseAndKnowsWhenItCannotTell)
{
    FerryTest::TempDir dir;
    dir.write("f/0-\xff.txt", "x"); // not UTF-8; listed first
    dir.write("f/1-\xfe.txt", "x");
    dir.write("f/README.txt", "x");
    dir.write("f/Cafe\xcc\x81.txt", "x");
    FerryTest::FaultyScanFileSystem fs;
    // The order matters: the two names that are not UTF-8 come ahead of the others, so a search
    // that gave up at the first name it cannot normalise would miss README.txt.
    fs.sortedListings = true;
    struct Row
    {
        std::string name;
        FilePresence presence;
    };
    // A name that cannot be normalised can still be found, but only by its exact bytes:
    // "1-\xfe.txt" is in the folder and "2-\xfd.txt" is not. Neither case may turn into Unknown,
    // since the folder itself could be listed.
    const Row rows[] = {
        {"README.txt", FilePresence::Present},
        {"Readme.txt", FilePresence::Absent},
        {"Caf\xc3\xa9.txt", FilePresence::Present},
        {"1-\xfe.txt", FilePresence::Present}, // byte for byte
        {"2-\xfd.txt", FilePresence::Absent},
        {"missing.txt", FilePresence::Absent},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.presence, caseSensitivePresence(dir / ("f/" + row.name), fs)) << row.name;

    // A folder that cannot be listed, missing or not, is "cannot tell".
    fs.unlistable.insert(dir / "f");
    // The file is there, yet the answer must not be Absent: a failed listing says nothing about
    // what the folder holds.
    EXPECT_EQ(FilePresence::Unknown, caseSensitivePresence(dir / "f/README.txt", fs));
    EXPECT_EQ(FilePresence::Unknown, caseSensitivePresence(dir / "gone/README.txt", fs));
    // The yes-or-no form has no third answer, so what is Unknown above becomes false here. Callers
    // that must tell "absent" from "cannot tell" need caseSensitivePresence.
    EXPECT_FALSE(caseSensitiveFileExists(dir / "gone/README.txt"));
}

TEST(FSUtilTest, PathTexts)
{
    struct Row
    {
        std::string in, endingSlash, doubleSlash;
    };
    // Only one ending slash or backslash is taken off, and a lone "/" stays as the root. Doubled
    // slashes are reduced in one pass whose result is not reduced again, so "a///b" becomes
    // "a//b". Backslashes follow another rule: two in a row stay, as in a server path, while four
    // become two. The literals are escaped, so each backslash is written twice.
    const Row rows[] = {
        {"/", "/", "/"},
        {"a//", "a/", "a/"},
        {"a\\", "a", "a\\"},
        {"a///b", "a///b", "a//b"},
        {"\\\\server\\\\share", "\\\\server\\\\share", "\\\\server\\\\share"},
        {"\\\\\\\\x", "\\\\\\\\x", "\\\\x"},
        {"plain", "plain", "plain"},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.endingSlash, FSUtilRemoveEndingSlash(row.in)) << row.in;
        EXPECT_EQ(row.doubleSlash, FSUtilRemoveDoubleSlash(row.in)) << row.in;
    }

    // The outputs are written only when there is something to put in them. An empty path leaves
    // the name alone, and a path without a slash leaves the parent alone, so callers must set both
    // beforehand. The parent keeps its ending slash: "/a/b" gives "b" and "/a/".
    std::string name = "keep", parent;
    FSUtilSplitFolder("", name, parent);
    EXPECT_EQ("keep", name);
    FSUtilSplitFolder("/a/b", name, parent);
    EXPECT_EQ("b", name);
    EXPECT_EQ("/a/", parent);
    name.clear();
    parent = "p/";
    FSUtilSplitFolder("x", name, parent);
    EXPECT_EQ("x", name);
    EXPECT_EQ("p/", parent);
    parent.clear();
    // An ending slash puts the whole path into the parent and empties the name, overwriting the
    // "x" left from the previous call.
    FSUtilSplitFolder("a/b/", name, parent);
    EXPECT_EQ("", name);
    EXPECT_EQ("a/b/", parent);
}

TEST(FSUtilTest, GreedyRecursiveWipeRemovesFoldersOnly)
{
    FerryTest::TempDir dir;
    dir.write("tree/a/b.txt", "x");
    dir.write("plain.txt", "x");
    // The result says whether a folder was removed. A plain file is refused and stays in place,
    // and a missing path gives false as well.
    EXPECT_FALSE(greedyRecursiveWipe(dir / "plain.txt"));
    EXPECT_TRUE(Poco::File(dir / "plain.txt").exists());
    EXPECT_FALSE(greedyRecursiveWipe(dir / "missing"));
    EXPECT_TRUE(greedyRecursiveWipe(dir / "tree"));
    EXPECT_FALSE(Poco::File(dir / "tree").exists());
}

TEST(FSUtilTest, SetCustomPermissionsRestrictsToOwnerInProcess)
{
    FerryTest::TempDir dir;
    FerryTest::TempDir outside;
    dir.write("root/sub/data.txt", "x");
    dir.write("root/tool.sh", "x");
    outside.write("target.txt", "x");
    // The starting modes are set with chmod because those of newly made files depend on the umask
    // of the process.
    chmod((dir / "root/sub/data.txt").c_str(), 0664);
    chmod((dir / "root/tool.sh").c_str(), 0755);
    chmod((dir / "root/sub").c_str(), 0775);
    chmod((outside / "target.txt").c_str(), 0644);
    ASSERT_EQ(0, symlink((outside / "target.txt").c_str(), (dir / "root/link").c_str()));

    setCustomPermissions(dir / "root");

    EXPECT_EQ(0700u, modeOf(dir / "root"));
    EXPECT_EQ(0700u, modeOf(dir / "root/sub"));
    // Group and other lose all access while the owner's execute bit is kept: 0664 becomes 0600,
    // and the script's 0755 becomes 0700.
    EXPECT_EQ(0600u, modeOf(dir / "root/sub/data.txt"));
    EXPECT_EQ(0700u, modeOf(dir / "root/tool.sh"));
    // A link is not followed out of the tree.
    EXPECT_EQ(0644u, modeOf(outside / "target.txt"));
}

TEST(FSUtilTest, AttributesCarryTheExecutableBit)
{
    FerryTest::TempDir dir;
    dir.write("f", "x");
    Poco::File file(dir / "f");
    chmod(file.path().c_str(), 0644);
    EXPECT_EQ("", AttributeManager::getAttributes(file));
    // The attributes are a list with a comma after each entry; "x," is picked out although another
    // entry stands before it, and "y" does not come back when the list is read.
    AttributeManager::setAttributes("y,x,", file);
    EXPECT_EQ("x,", AttributeManager::getAttributes(file));
    // An empty list does not take the executable bit away again; setting attributes only adds it.
    AttributeManager::setAttributes("", file);
    EXPECT_EQ("x,", AttributeManager::getAttributes(file));
    Poco::File missing(dir / "missing");
    EXPECT_ANY_THROW(AttributeManager::getAttributes(missing));
}

TEST(ErrorInfoTest, TextFormOfTheSkipCodes)
{
    // The text is the prefix, the number and the description joined by dashes. The name given
    // first to ErrorInfo, "SkipFileRegex" below, does not appear in it.
    EXPECT_EQ("VQMX-50021-Bad characters in file name", SkipFileBadCharsErrorCode().getCode());
    EXPECT_EQ("VQMX-50022-Skipping file with bad extension", SkipInvalidExtensionErrorCode().getCode());
    EXPECT_EQ("VQMX-50024-File in use by another application", SkipFileInUseErrorCode().getCode());
    EXPECT_EQ("VQMX-50025-File is read only", SkipFileReadonlyErrorCode().getCode());
    EXPECT_EQ("VQMX-50026-File matches skip filter", SkipFileRegexErrorCode().getCode());
    EXPECT_EQ("VQMX-50033-Skipping file restricted by the server", SkipRestrictedFilenameErrorCode().getCode());
    EXPECT_EQ(SkipFileRegexErrorCode().getCode(),
        Quellstor::ErrorInfo("SkipFileRegex", "50026", "File matches skip filter").getCode());
}

// The local file's exact time kept with a record decides the quick check and
// the modification-time check, where it belongs to the record's time text (a
// program that does not keep it rewrites only the text); otherwise the text
// decides to the second, as before.
TEST(FSUtilTest, AnExactLocalTimeDecidesWhereItBelongsToTheTimeText)
{
    const long long ns = 1000000000LL;
    const long long base = 1600000000;
    const Poco::Int64 NO = AttributeManager::NO_NANOS;
    EXPECT_EQ(base * ns + 5, AttributeManager::nanosOf(base, 5));
    // The nanoseconds count forward from the second even before 1970: second -1 plus 999,999,999
    // ns is one nanosecond before the epoch, hence -1.
    EXPECT_EQ(-1, AttributeManager::nanosOf(-1, 999999999));
    EXPECT_EQ(NO, AttributeManager::nanosOf(10000000000LL, 0)); // past 2262
    // The part within the second must stay below a full second; a larger one is refused and not
    // carried over.
    EXPECT_EQ(NO, AttributeManager::nanosOf(base, 1000000000));
    // The timestamp brings the microseconds and the second argument the rest: 123456 us and 789 ns
    // make 123456789 ns.
    EXPECT_EQ(base * ns + 123456789, AttributeManager::nanosOf(Poco::Timestamp(base * 1000000 + 123456), 789));

    auto text = [](long long seconds) {
        return AttributeManager::getUTCTimeStrFromUTCTimestamp(Poco::Timestamp::fromEpochTime(seconds).utcTime());
    };
    EXPECT_EQ(base * ns + 5, AttributeManager::syncedNanos(text(base), base * ns + 5));
    // -1.5 seconds rounds down to second -2, so it belongs to the text of -2. Rounding towards
    // zero would look for -1 and drop a valid time.
    EXPECT_EQ(-1500000000, AttributeManager::syncedNanos(text(-2), -1500000000));
    EXPECT_EQ(NO, AttributeManager::syncedNanos(text(base + 1), base * ns + 5));
    EXPECT_EQ(NO, AttributeManager::syncedNanos("", base * ns));
    EXPECT_EQ(NO, AttributeManager::syncedNanos(text(base), NO));

    // Holds the file's time to the whole second only; what lies below a second reaches the calls
    // through fileNs.
    const Poco::Int64 second = Poco::Timestamp::fromEpochTime(base).utcTime();
    struct Row
    {
        const char* what;
        long long fileNs;
        long long keptNs;
        std::string keptText;
        bool unchanged;
    };
    // One nanosecond decides only when both exact times are known and the kept one falls in the
    // second its text names. In the fourth row it lies five seconds before its text, so it is set
    // aside and the matching text gives unchanged.
    const Row rows[] = {
        {"at the kept time", base * ns + 7, base * ns + 7, text(base), true},
        {"later in the same second", base * ns + 8, base * ns + 7, text(base), false},
        {"no kept time: to the second", base * ns + 8, NO, text(base), true},
        {"kept time of another second: to the second", base * ns + 8, (base - 5) * ns, text(base), true},
        {"file time not known: to the second", NO, base * ns + 7, text(base), true},
    };
    FerryTest::TempDir dir;
    dir.write("f", "content");
    for (const Row& row : rows)
    {
        // The quick check and the fuller one must agree on every row; "checkcrc" is "0" below so
        // that the times alone decide there too.
        EXPECT_EQ(row.unchanged, AttributeManager::sameAsSynced(second, row.fileNs, 0, row.keptText, row.keptNs))
            << row.what;
        FerryTest::LogCapture log({"FolderCacheActivity"});
        EXPECT_EQ(row.unchanged,
            AttributeManager::sameFileCRC(settingsWith({{"checkmodtime", "1"}, {"checkcrc", "0"}}), "",
                row.keptText, row.keptNs, dir / "f", 7, second, row.fileNs))
            << row.what;
        EXPECT_EQ(row.unchanged ? 0 : 1, log.count("MOD Check FAIL: ")) << row.what;
        // Without "checkmodtime" the times are not looked at.
        EXPECT_TRUE(AttributeManager::sameFileCRC(settingsWith({}), "", row.keptText, row.keptNs, dir / "f", 7,
            second, row.fileNs))
            << row.what;
    }
    // A differing exact time with "checkcrc" "1" leaves the decision to the checksum.
    EXPECT_TRUE(AttributeManager::sameFileCRC(settingsWith({{"checkmodtime", "1"}, {"checkcrc", "1"}}),
        crcOf("content"), text(base), base * ns, dir / "f", 7, second, base * ns + 1));
    // The same one-nanosecond difference as above, but now the stored checksum does not match the
    // file's bytes either, so the file counts as changed.
    EXPECT_FALSE(AttributeManager::sameFileCRC(settingsWith({{"checkmodtime", "1"}, {"checkcrc", "1"}}),
        crcOf("other"), text(base), base * ns, dir / "f", 7, second, base * ns + 1));
}

// The stored times are read from the database as they are, whoever wrote
// them: a stored exact time that no file time can be (one of the far ends of
// the 64-bit range) is not known, and the time text decides to the second;
// a stored time value at the far end still has its whole seconds.
TEST(FSUtilTest, AStoredTimeNoFileCanHaveIsNotKnown)
{
    const long long ns = 1000000000LL;
    const long long base = 1600000000;
    const Poco::Int64 NO = AttributeManager::NO_NANOS;
    const Poco::Int64 lowest = std::numeric_limits<Poco::Int64>::min();
    const Poco::Int64 highest = std::numeric_limits<Poco::Int64>::max();
    auto text = [](long long seconds) {
        return AttributeManager::getUTCTimeStrFromUTCTimestamp(Poco::Timestamp::fromEpochTime(seconds).utcTime());
    };
    const Poco::Int64 second = Poco::Timestamp::fromEpochTime(base).utcTime();
    // The time texts these values would fall in: 1677-09-21 00:12:43 and
    // 2262-04-11 23:47:16, in seconds of the UTC time values.
    const long long lowestSecond = -9223372037LL + 12219292800LL;
    // Adding 12219292800 moves seconds counted from 1970 onto the scale of the UTC time values,
    // which starts in 1582. The lowest 64-bit value is about -9223372036.85 seconds, which rounds
    // down to -9223372037; the highest rounds down to 9223372036.
    const long long highestSecond = 9223372036LL + 12219292800LL;
    struct Row
    {
        const char* what;
        long long keptNs;
        long long textSecond; // of the UTC time values, as wholeSecondsOfText reads it
    };
    const Row rows[] = {
        {"one above the lowest", lowest + 1, lowestSecond},
        {"half a second above the lowest", lowest + 500000000, lowestSecond},
        {"a second above the lowest", lowest + ns, lowestSecond + 1},
        {"the highest", highest, highestSecond},
    };
    FerryTest::TempDir dir;
    dir.write("f", "content");
    for (const Row& row : rows)
    {
        // The text second given here is the one the kept value really falls in, so the refusal
        // must come from the value's range and not from a mismatch with the text.
        EXPECT_EQ(NO, AttributeManager::syncedNanos(row.textSecond, row.keptNs)) << row.what;
        EXPECT_EQ(NO, AttributeManager::syncedNanos(text(base), row.keptNs)) << row.what;
        // Beside a valid time text: that text decides, to the second.
        EXPECT_TRUE(AttributeManager::sameAsSynced(second, base * ns + 7, 0, text(base), row.keptNs)) << row.what;
        EXPECT_FALSE(AttributeManager::sameAsSynced(second + TICKS_PER_SECOND, (base + 1) * ns, 0, text(base),
            row.keptNs))
            << row.what;
        EXPECT_TRUE(AttributeManager::sameFileCRC(settingsWith({{"checkmodtime", "1"}, {"checkcrc", "0"}}), "",
            text(base), row.keptNs, dir / "f", 7, second, base * ns + 7))
            << row.what;
    }
    // The far ends of what a file time can be still are times.
    EXPECT_EQ(-9223372035LL * ns, AttributeManager::syncedNanos(-9223372035LL + 12219292800LL, -9223372035LL * ns));
    // The last nanosecond of the last accepted second, 9223372035.
    EXPECT_EQ(9223372035LL * ns + 999999999,
        AttributeManager::syncedNanos(9223372035LL + 12219292800LL, 9223372035LL * ns + 999999999));
    // This second times a billion would still fit into 64 bits, but the second is cut short by the
    // end of the range, so it is refused as a whole.
    EXPECT_EQ(NO, AttributeManager::nanosOf(Poco::Timestamp(9223372036LL * 1000000), 0));

    // Whole seconds of any time value, rounded down.
    EXPECT_EQ(-922337203686LL, AttributeManager::wholeSeconds(lowest));
    // The lowest value is -922337203685.47 seconds, which rounds down to -922337203686.
    // Subtracting before the division to get that rounding would overflow here.
    EXPECT_EQ(-922337203686LL, AttributeManager::wholeSeconds(lowest + 1));
    EXPECT_EQ(922337203685LL, AttributeManager::wholeSeconds(highest));
    // The stored value is nowhere near the file's time, yet the matching text is enough. In the
    // next check neither of them matches.
    EXPECT_TRUE(AttributeManager::sameSecondAsSynced(second, lowest, text(base)));
    EXPECT_FALSE(AttributeManager::sameSecondAsSynced(second, lowest + 1, text(base + 1)));
}
