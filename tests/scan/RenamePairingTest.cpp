/*
 * Checks how a folder scan reports folders renamed on disk between two scans. Each test writes a
 * small tree, records it with baseline(), alters the disk, then runs scan() and reads the
 * resulting change list. A rename that is recognised gives a single renamed record and asks for a
 * rescan; otherwise the old path is expected as deleted. The fixture switches the pairing logic on
 * for each test, so a test that wants it off must change the setting before its scan.
 */
#include <functional>

#include <gtest/gtest.h>
#include <Poco/File.h>

#include "FolderScanFixture.h"

using namespace Varmel::Sync;
using FerryTest::FolderScanFixture;

namespace {

class RenamePairingTest : public FolderScanFixture
{
protected:
    void SetUp() override
    {
        FolderScanFixture::SetUp();
        settings["usenewrenamelogic"] = "1";
    }

    void rename(const std::string& from, const std::string& to) { Poco::File(disk(from)).renameTo(disk(to)); }

    // The renamed records of the change list: server path to new name.
    std::map<std::string, std::string> renames() const
    {
        std::map<std::string, std::string> out;
        for (const auto& change : changes())
        {
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
            if (record->renamed)
            {
                // A record must not be both a rename and a deletion; the check is non-fatal, so
                // the map is still filled.
                EXPECT_EQ(0, record->deleted);
                out[record->getFullPath()] = record->renamedFrom;
            }
        }
        return out;
    }
};

} // namespace

TEST_F(RenamePairingTest, FolderRenamedInPlaceBecomesOneRename)
{
    write("a/f1", "11");
    write("a/f2", "2");
    write("a/sub/f3", "333");
    write("other/keep", "k");
    baseline();

    rename("a", "b");
    scan();
    // One record stands for the folder, its three files and its subfolder; the untouched "other"
    // adds nothing.
    ASSERT_EQ(1u, changes().size());
    EXPECT_EQ((std::map<std::string, std::string>{{"/alice/a", "b"}}), renames());
    EXPECT_TRUE(current->reScanDueToRename());
    EXPECT_EQ("/alice/b", current->renamedFolders().at("/alice/a"));
}

TEST_F(RenamePairingTest, OnlyWhenTheLogicIsOn)
{
    write("a/f1", "11");
    baseline();
    rename("a", "b");
    settings["usenewrenamelogic"] = "0";
    scan();
    EXPECT_TRUE(renames().empty());
    EXPECT_FALSE(current->reScanDueToRename());
    EXPECT_EQ(4u, changes().size()); // a and a/f1 deleted, b and b/f1 new
    EXPECT_TRUE(log.contains("run Size of m_fileSendList = 4"));
}

TEST_F(RenamePairingTest, CasesThatAreNotRenames)
{
    struct Row
    {
        const char* what;
        std::function<void()> change;
        const char* line; // logged when the pair is dropped; "" = never paired
    };
    const Row rows[] = {
        {"moved to another parent", [this] { rename("a", "p/a"); }, ""},
        {"renamed with changed content",
            [this] {
                rename("a", "b");
                // The content grows from 2 bytes to 12, so the size comparison alone is enough to
                // drop the pair.
                write("b/f1", "changed size");
            },
            "checkForModFiles Size of file /alice/a/f1 has been changed. Hence, skipping new rename logic for "
            "folder /alice/b"},
        {"renamed with a file deleted",
            [this] {
                rename("a", "b");
                Poco::File(disk("b/f2")).remove();
            },
            "checkForModFiles File /alice/a/f2 not found. It is either deleted or renamed. Hence, skipping new "
            "rename logic for folder /alice/b"},
    };
    int round = 0;
    for (const Row& row : rows)
    {
        // Each row gets its own database name, round1.db to round3.db, before the tree is written
        // again.
        startOver("round" + std::to_string(++round) + ".db");
        write("a/f1", "11");
        write("a/f2", "2");
        write("p/keep", "k");
        baseline();
        // Cleared after the baseline so that the counts below cover only this row's change and
        // scan.
        log.clear();
        row.change();
        scan();
        EXPECT_TRUE(renames().empty()) << row.what;
        EXPECT_FALSE(current->reScanDueToRename()) << row.what;
        ByPath records = changesByPath();
        // Fatal on purpose: at() below would throw if the record were absent.
        ASSERT_EQ(1u, records.count("My Files/a")) << row.what;
        EXPECT_EQ(1, records.at("My Files/a")->deleted) << row.what;
        if (*row.line)
        {
            EXPECT_EQ(1, log.count(row.line)) << row.what;
            EXPECT_EQ(1, log.count("checkForModFiles Removing pair < /alice/a, /alice/b> from m_renamedList"))
                << row.what;
        }
    }
}

TEST_F(RenamePairingTest, SiblingsWhoseNamesExtendEachOther)
{
    write("a/f1", "1");
    write("ab/f2", "22");
    write("abc/f3", "333");
    baseline();

    // Both renamed in place, and a third sibling deleted: "ab" is not inside
    // "a", so each pair is judged on its own content.
    rename("a", "x");
    rename("ab", "y");
    Poco::File(disk("abc")).remove(true);
    scan();
    EXPECT_EQ((std::map<std::string, std::string>{{"/alice/a", "x"}, {"/alice/ab", "y"}}), renames());
    // Both entries are the renames checked above, so the deletion of "abc" is not in this scan's
    // list.
    EXPECT_EQ(2u, changes().size());
    EXPECT_TRUE(current->reScanDueToRename());
}
