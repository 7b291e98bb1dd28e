/*
 * Runs whole folder scans over real files, pipes and links and checks why a name is left out. One
 * rule can show in several places: no record, a skip entry, the ignored count and size, and log
 * lines; the tables give the expected mix for their names. Settings are put in before scan, which
 * is then judged by its effects on database, log and disk. One test scans repeatedly, since a
 * later scan must stay silent about names already reported.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Message.h>

#include "scan/ScanErrorCodes.h"
#include "FolderScanFixture.h"

using namespace Varmel::Sync;
using FerryTest::FolderScanFixture;

namespace {

class SkipRuleTest : public FolderScanFixture
{
protected:
    enum Kind { File, Fifo, Link };

    // Creates r if needed, then the entry. A pipe has no reader here, so it cannot be opened for
    // writing without waiting, which lets it play a file in use. A link needs no existing target,
    // so rows may list target after it.
    void make(const std::string& name, Kind kind)
    {
        const std::string path = disk("r/" + name);
        Poco::File(disk("r")).createDirectories();
        if (kind == File)
            write("r/" + name, "xyz");
        else if (kind == Fifo)
            ASSERT_EQ(0, mkfifo(path.c_str(), 0644)) << name;
        else
            ASSERT_EQ(0, symlink(disk("r/target").c_str(), path.c_str())) << name;
    }

    // The message of the skip entry of a path, "" when there is none.
    std::string skipMessage(const std::string& path)
    {
        std::string message;
        for (const FSActivityPtr& entry : activities(FSActivity::TypeSkippedLocal))
            if (entry->fullPath == path)
            {
                EXPECT_EQ("Local File", entry->friendly) << path;
                EXPECT_TRUE(message.empty()) << "two entries for " << path;
                message = entry->message;
            }
        return message;
    }
};

} // namespace

TEST_F(SkipRuleTest, EachRuleWithItsCodeAndCount)
{
    const std::string badChars = SkipFileBadCharsErrorCode().getCode() + " ";
    const std::string inUse = SkipFileInUseErrorCode().getCode() + " ";
    struct Row
    {
        std::string name;
        Kind kind;
        std::string message; // of the skip entry; "" = none
        bool counted;
        bool recorded;
        bool recordedWhenAllowed; // with "allowedfilelist" "db|ini|lnk|*.*"
    };
    // Being left out does not fix the rest: Thumbs.db, .DS_Store and .profile are counted without
    // an entry, and plainlink has neither. The in-use test marks the pipe data.bin but not the
    // pipe report.docx. script.php and Script.PHP, like notes.txt and Notes.txt, are separate
    // files, which takes a case-sensitive file system.
    const Row rows[] = {
        {"bell\x07.txt", File, badChars, true, false, false},
        {"tab\tinside.txt", File, "", false, true, true},
        {"caf\xc3\xa9\xe2\x80\x8e.txt", File, badChars, true, false, false}, // with a format character
        {"caf\xc3\xa9.txt", File, "", false, true, true},
        {"varmel.db", File, badChars, true, false, false},
        {"draft.tmp", File, badChars, true, false, false},
        {"notes(Conflict_2021-06-07 10-00-00).txt", File, badChars, true, false, false},
        {"desktop.ini", File, badChars, true, false, true},
        {"x.lnk", File, badChars, true, false, true},
        {"Thumbs.db", File, "", true, false, true},
        {".DS_Store", File, "", true, false, false},
        {"script.php", File, SkipInvalidExtensionErrorCode().getCode() + " php|php5", true, false, false},
        {"Script.PHP", File, SkipInvalidExtensionErrorCode().getCode() + " php|php5", true, false, false},
        {"notes.txt", File, SkipRestrictedFilenameErrorCode().getCode() + " notes.txt", true, false, false},
        {"Notes.txt", File, "", false, true, true},
        {"skipme.log", File, SkipFileRegexErrorCode().getCode() + " ^skipme", true, false, false},
        {".profile", File, "", true, false, true},
        {"plainlink", Link, "", false, false, true},
        {"data.bin", Fifo, inUse, true, false, false},
        {"report.docx", Fifo, "", false, true, true},
        {"target", File, "", false, true, true},
    };
    for (const Row& row : rows)
        make(row.name, row.kind);
    // Read as notes.txt, the setting refuses that file, but Notes.txt is synced: the name on disk
    // is compared as it is spelt.
    settings["uploadrestrictionsfilename"] = "Notes.TXT"; // lower-cased when read
    settings["skipregex"] = "^skipme";
    settings["skipinusecheck"] = "0";

    // The plain scan runs first, so that its entries and count are not mixed with those of the
    // scan with the list. Under the list desktop.ini, x.lnk and Thumbs.db are recorded, while
    // varmel.db, draft.tmp and .DS_Store stay out.
    for (bool allowed : {false, true})
    {
        settings["allowedfilelist"] = allowed ? "db|ini|lnk|*.*" : "";
        scan();
        ByPath records = changesByPath();
        int counted = 0;
        for (const Row& row : rows)
        {
            const std::string local = "My Files/r/" + row.name;
            EXPECT_EQ(allowed ? row.recordedWhenAllowed : row.recorded, records.count(local) == 1)
                << row.name << (allowed ? " (allowed)" : "");
            if (allowed)
                continue;
            // The in-use test reports the disk path, every other rule the local path.
            const std::string shown = row.message == inUse ? disk("r/" + row.name) : local;
            EXPECT_EQ(row.message, skipMessage(shown)) << row.name;
            counted += row.counted ? 1 : 0;
        }
        if (!allowed)
        {
            // 15 of the 21 rows are marked as counted, and the database must report exactly that
            // number.
            EXPECT_EQ(static_cast<unsigned long>(counted), db->getIgnoredFileCount(false));
        }
    }
}

TEST_F(SkipRuleTest, EveryNameLeftOutIsNamedOnceWithItsRule)
{
    struct Row
    {
        std::string name;
        Kind kind;
        std::string rule; // what the line says after the path; "" = synced
    };
    // The text is compared from the start of the rule, so an entry may stop early, as Profile.DB
    // does. Where several rules fit, the text shows which one is named: film.tmp.part holds .tmp
    // too, but is reported for .tmp.part.
    const Row rows[] = {
        {"Meeting 10:30.txt", File, "the name holds \":\""},
        {"what?.txt", File, "the name holds \"?\""},
        {"line\nbreak.txt", File, "the name holds a line break"},
        {"~draft.txt", File, "the name begins with \"~\""},
        {" lead.txt", File, "the name begins or ends with a blank"},
        {"trail.txt ", File, "the name begins or ends with a blank"},
        {"a..b.txt", File, "the name holds \"..\" and \"disabledotdot\" is 1"},
        {"film.tmp.part", File, "the name holds \".tmp.part\""},
        {"index.tmpl", File, "the name holds \".tmp\": taken for a temporary file"},
        {"Conflict_list.txt", File, "the name holds \"Conflict_\": taken for a conflict copy"},
        {"varmel.db", File, "the name holds \"varmel.db\": the program's own files"},
        {"Profile.DB", File, "the name holds ini.db, profile.db"},
        {"shortcut.lnk", File, "the name holds \".lnk\": shortcuts and desktop files"},
        {"Thumbs.db", File, "the name holds \"Thumbs.db\": shortcuts and desktop files"},
        {".DS_Store", File, "the name holds \".DS_Store\""},
        {"bell\x07.txt", File, "the name holds a control, format or unassigned character"},
        {"skipme.log", File, "the name matches \"skipregex\" (^skipme)"},
        {"script.php", File, "the server refuses files of this extension (\"uploadrestrictions\": php|php5)"},
        {".profile", File, "hidden (the name begins with \".\")"},
        {"plainlink", Link, "a symbolic link"},
        {"data.bin", Fifo, "it cannot be opened for writing"},
        {"target", File, ""},
        {"kept.txt", File, ""},
    };
    for (const Row& row : rows)
        make(row.name, row.kind);
    // Nothing at the top of the sync root or outside the synced areas is the
    // scan's to name: the unsynced-items check names what lies at the top.
    root.write("stray:top.txt", "s");
    // Both names break a rule of the table, with a colon and a leading ~, so a line about either
    // would show up in the total count.
    root.write("Other/~inside.txt", "s");
    settings["skipregex"] = "^skipme";
    settings["skipinusecheck"] = "0";
    settings["disabledotdot"] = "1";

    // Collects the lines for one exact path: the prefix has 12 characters, and the " (" after the
    // name keeps a longer name from matching. The second compare starts at 12 and is reached after
    // the first has matched, so a short line cannot put it out of range.
    auto named = [this](const std::string& name) {
        std::vector<std::string> lines;
        for (const FerryTest::LogCapture::Line& line : log.lines())
            if (line.text.compare(0, 12, "Not synced: ") == 0 &&
                line.text.compare(12, name.size() + 2, name + " (") == 0)
            {
                EXPECT_EQ(Poco::Message::PRIO_INFORMATION, line.priority) << line.text;
                lines.push_back(line.text);
            }
        return lines;
    };
    auto allNamed = [this] { return log.count("Not synced: "); };

    scan();
    int expected = 0;
    for (const Row& row : rows)
    {
        const std::vector<std::string> lines = named("My Files/r/" + row.name);
        if (row.rule.empty())
        {
            EXPECT_TRUE(lines.empty()) << row.name;
            continue;
        }
        ++expected;
        ASSERT_EQ(1u, lines.size()) << row.name;
        EXPECT_NE(std::string::npos, lines[0].find(" (" + row.rule)) << lines[0];
    }
    EXPECT_EQ(expected, allNamed()) << "nothing else is named";

    // Scans that find the same set say nothing again.
    log.clear();
    scan();
    EXPECT_EQ(0, allNamed());

    // A new name is named alone; a name that was synced in between is named again.
    write("r/new|one.txt");
    // Removed before the scan, so that one scan runs without the name; when it comes back below it
    // counts as new. new|one.txt is still there by then and is not named twice.
    Poco::File(disk("r/what?.txt")).remove();
    log.clear();
    scan();
    EXPECT_EQ(1u, named("My Files/r/new|one.txt").size());
    EXPECT_EQ(1, allNamed());
    write("r/what?.txt");
    log.clear();
    scan();
    EXPECT_EQ(1u, named("My Files/r/what?.txt").size());
    EXPECT_EQ(1, allNamed());
}

// The trace line of a skipped file names the rule that left it out: a name
// with no bad character in it is not said to have one.
TEST_F(SkipRuleTest, TraceLinesNameTheRuleThatLeftTheFileOut)
{
    const std::string invalid = SkipFileBadCharsErrorCode().getCode() + " FCA: Skipping files with invalid chars: ";
    const struct
    {
        std::string name;
        std::string line; // the trace line after "My Files/r/" and the name
        bool badCharacter;
    } rows[] = {
        {"index.tmpl", " (the name holds \".tmp\": taken for a temporary file)", false},
        {"Conflict_list.txt", " (the name holds \"Conflict_\": taken for a conflict copy)", false},
        {"varmel.db", " (the name holds \"varmel.db\": the program's own files)", false},
        {"profile.db", " (the name holds ini.db, profile.db, profile.vr", false},
        {"shortcut.lnk", " (the name holds \".lnk\": shortcuts and desktop files", false},
        {"bell\x07.txt", "", true},
    };
    for (const auto& row : rows)
        make(row.name, File);
    scan();
    for (const auto& row : rows)
    {
        const std::string path = "My Files/r/" + row.name;
        // A row without a bad character needs 0 here and 1 line with its own rule below, so
        // neither text can replace the other.
        EXPECT_EQ(row.badCharacter ? 1 : 0, log.count(invalid + path)) << row.name;
        if (!row.badCharacter)
        {
            EXPECT_EQ(1, log.count("FCA: Skipping " + path + row.line)) << row.name;
        }
    }
}

TEST_F(SkipRuleTest, InUseTestIsSkippedWhenTheSettingSaysSo)
{
    // The same pipe is left out in the tables above, where the setting is 0; here it must get a
    // record and no skip entry.
    make("data.bin", Fifo);
    settings["skipinusecheck"] = "1";
    scan();
    EXPECT_EQ(1u, changesByPath().count("My Files/r/data.bin"));
    EXPECT_TRUE(activities(FSActivity::TypeSkippedLocal).empty());
}

TEST_F(SkipRuleTest, VanishedFileIsNeverRecreatedByTheInUseTest)
{
    write("r/kept.txt");
    make("short-lived.bin", File);
    settings["skipinusecheck"] = "0";
    // The file goes away between the walk and its comparison.
    events.onEvent = [this](int code, const std::string& text, int) {
        if (code == 10 && text == "Checking for Changes")
            Poco::File(disk("r/short-lived.bin")).remove();
    };
    scan();
    // Opening for writing with a flag that creates missing files would bring the file back; the
    // record check shows that it is not synced either. kept.txt proves that the scan went on.
    EXPECT_FALSE(Poco::File(disk("r/short-lived.bin")).exists());
    EXPECT_EQ(0u, changesByPath().count("My Files/r/short-lived.bin"));
    EXPECT_EQ(1u, changesByPath().count("My Files/r/kept.txt"));
}

TEST_F(SkipRuleTest, InUseTestNeverChangesAFile)
{
    // The test opens every new or changed file for writing: neither kind may
    // lose a byte or its modification time to it.
    settings["skipinusecheck"] = "0";
    write("r/changed.bin", "1");
    baseline();
    write("r/new.bin", "contents of a new file");
    write("r/changed.bin", "grown content");
    // Set after the writes and before the scan, since a write would move the time to now. An old
    // time makes even a quick touch by the scan visible.
    const Poco::Timestamp old = Poco::Timestamp::fromEpochTime(1623074589);
    for (const char* name : {"r/new.bin", "r/changed.bin"})
        Poco::File(disk(name)).setLastModified(old);

    scan();
    ByPath records = changesByPath();
    ASSERT_EQ(2u, records.size());
    // 22 and 13 are the byte lengths of the two texts written above, so the record holds the grown
    // size and not the 1 of the first version.
    EXPECT_EQ(22, records.at("My Files/r/new.bin")->getSize());
    EXPECT_EQ(13, records.at("My Files/r/changed.bin")->getSize());
    EXPECT_EQ("contents of a new file", root.read("My Files/r/new.bin"));
    EXPECT_EQ("grown content", root.read("My Files/r/changed.bin"));
    for (const char* name : {"r/new.bin", "r/changed.bin"})
        EXPECT_EQ(old, Poco::File(disk(name)).getLastModified()) << name;
}

TEST_F(SkipRuleTest, PathLengthLimit)
{
    // "My Files" and 17 folders of 200 characters make 3,425 bytes.
    std::string folder;
    // Each turn adds 201 bytes, the slash and 200 letters; 17 turns give 3,417, and "My Files"
    // adds 8.
    for (int i = 0; i < 17; ++i)
        folder += "/" + std::string(200, static_cast<char>('a' + i));
    const std::string local = "My Files" + folder;
    Poco::File(root / local).createDirectories();
    // A slash and 74 letters bring 3,425 to 3,500, which is refused; one letter less is accepted.
    // The limit is on the local path: the path on disk is longer by the root.
    const std::string longest = local + "/" + std::string(74, 'y');  // 3,500 bytes
    const std::string fitting = local + "/" + std::string(73, 'z');  // 3,499 bytes
    ASSERT_EQ(3500u, longest.size());
    root.write(longest, "x");
    root.write(fitting, "x");
    scan();
    ByPath records = changesByPath();
    EXPECT_EQ(0u, records.count(longest));
    EXPECT_EQ(1u, records.count(fitting));
    EXPECT_TRUE(log.contains("FCA: Ignore Path Too Long for Server: " + longest));
}

TEST_F(SkipRuleTest, LeftOutNamesAreReportedAtTheEndOfTheScan)
{
    write("r/trailing ", "12345");
    write("r/a..b", "1");
    settings["disabledotdot"] = "1";
    scan();
    EXPECT_EQ(SkipFileBadCharsErrorCode().getCode() + " ", skipMessage(disk("r/trailing ")));
    EXPECT_EQ(SkipFileBadCharsErrorCode().getCode() + " ", skipMessage(disk("r/a..b")));
    EXPECT_EQ(2ul, db->getIgnoredFileCount(false));
    // The sizes add up to 6: 5 bytes of "12345" and 1 of "1".
    EXPECT_EQ(6ul, db->getTotalIgnoredFilesSize());
}
