/*
 * Checks that VirtualFS lists and reads zip members exactly, and that it refuses archives whose
 * records it can't follow or whose sizes pass its inflate limit. A test sets an archive by path,
 * then lists names or reads members into a stream; errorOf turns the outcome of a call into text,
 * so success and failure are compared alike. Bad input is mostly made by writing a valid archive,
 * reading its bytes back and patching, cutting or extending them. Several tests load a good
 * archive before the bad one, so that an empty path afterwards shows the old one was dropped too.
 */
#include "resources/VirtualFS.h"
#include <functional>
#include <gtest/gtest.h>
#include <Poco/Exception.h>
#include "resources/ZipFixture.h"
#include "support/TempDir.h"

using FerryTest::TempDir;
using FerryTest::ZipMember;
using Quellstor::VirtualFS;

namespace {

// Every byte value, so a read that stops at a NUL or mangles high bytes shows.
std::string binaryBytes()
{
    std::string bytes;
    // Gives 40 * 256 = 10240 bytes. The counter is an int because a char could never reach 256 and
    // the loop would not end.
    for (int round = 0; round < 40; ++round)
        for (int c = 0; c < 256; ++c)
            bytes.push_back(static_cast<char>(c));
    return bytes;
}

// Runs the call and returns its error text, or "no exception" if it returns normally.
// Poco::Exception derives from std::exception, so its handler has to come first; what() on a Poco
// exception gives only the class name, while displayText() includes the message.
std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Poco::Exception& e)
    {
        return e.displayText();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}

// Overwrites four bytes in place, lowest byte first, the byte order of zip fields: 1024 becomes 00
// 04 00 00. The string must already reach at least at + 4 bytes, since indexing neither grows it
// nor checks the range.
void put32(std::string& bytes, std::size_t at, unsigned long value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The eight-byte counterpart of put32, returned as a new string for building records: 44 becomes
// 2c followed by seven zero bytes.
std::string le64(unsigned long long value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// A ZIP64 end record declaring recordSize bytes after its size field (44 is
// a record without extension data), followed by its locator.
std::string zip64EndRecord(unsigned long long recordSize)
{
    // The body stays 44 zero bytes whatever recordSize claims, so only a value of 44 describes the
    // record truthfully. That makes the record 4 + 8 + 44 = 56 bytes long and the locator 4 + 16 =
    // 20.
    std::string record = std::string("PK\x06\x06", 4) + le64(recordSize) + std::string(44, '\0');
    const std::string locator = std::string("PK\x06\x07", 4) + std::string(16, '\0');
    return record + locator;
}

class VirtualFSTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archive = dir / "lang.zip";
        // The same binary content is stored once deflated and once plain, so a fault in one path
        // shows against the other. The members are deliberately not in name order, which lets the
        // listing test see the sorting.
        FerryTest::writeZip(archive, {
            {"german.po", "msgid \"Open\"\nmsgstr \"Offnen\"\n", true},
            {"english.po", "msgid \"Open\"\nmsgstr \"Open\"\n", false},
            {"blob.bin", binaryBytes(), true},
            {"stored.bin", binaryBytes(), false},
            {"notes.txt.gz", FerryTest::gzip("packed twice\n"), true},
            {"readme", "plain", true},
        });
    }

    // Reads one member through either call and returns its content. It also checks on each
    // successful read that the reported size equals the bytes written; if the read throws, that
    // check is skipped and the exception reaches errorOf.
    std::string read(VirtualFS& vfs, const std::string& member, bool gz = false)
    {
        std::ostringstream out;
        unsigned int size = 0;
        if (gz)
            vfs.readFileGZ(member, out, size);
        else
            vfs.readFile(member, out, size);
        EXPECT_EQ(out.str().size(), size);
        return out.str();
    }

    TempDir dir;
    std::string archive;
};

TEST_F(VirtualFSTest, ListsMembersByPatternAfterWhatTheVectorHeld)
{
    VirtualFS vfs;
    vfs.setArchive(archive);
    EXPECT_EQ(archive, vfs.getArchive());

    // Results are appended: what the vector held stays in front and is not sorted in with the
    // names. An empty pattern matches all members, and they come back in name order, not in the
    // order they were written.
    std::vector<std::string> all{"kept"};
    vfs.getArchiveMembers(all, "");
    EXPECT_EQ((std::vector<std::string>{"kept", "blob.bin", "english.po", "german.po", "notes.txt.gz", "readme",
                                        "stored.bin"}),
              all);

    std::vector<std::string> po;
    vfs.getArchiveMembers(po, "*.po");
    EXPECT_EQ((std::vector<std::string>{"english.po", "german.po"}), po);

    std::vector<std::string> none;
    // Patterns are matched case-sensitively, so "*.PO" finds none of the .po members.
    vfs.getArchiveMembers(none, "*.PO");
    EXPECT_TRUE(none.empty());
}

TEST_F(VirtualFSTest, ReadsStoredDeflatedAndGzipMembersExactly)
{
    VirtualFS vfs;
    vfs.setArchive(archive);
    EXPECT_EQ(binaryBytes(), read(vfs, "blob.bin"));
    EXPECT_EQ(binaryBytes(), read(vfs, "stored.bin"));
    EXPECT_EQ("msgid \"Open\"\nmsgstr \"Open\"\n", read(vfs, "english.po"));
    // This member is packed twice, as gzip data that the zip then deflates. The gz read undoes
    // both layers.
    EXPECT_EQ("packed twice\n", read(vfs, "notes.txt.gz", true));
    // Reads reposition the shared archive stream, so order must not matter.
    EXPECT_EQ("plain", read(vfs, "readme"));
    EXPECT_EQ(binaryBytes(), read(vfs, "stored.bin"));
}

TEST_F(VirtualFSTest, MissingMemberAndMissingArchive)
{
    VirtualFS vfs;
    EXPECT_EQ("VFS Not Loaded", errorOf([&] { read(vfs, "german.po"); }));
    EXPECT_EQ("VFS Not Loaded", errorOf([&] { read(vfs, "german.po", true); }));
    // Listing without an archive is not an error, unlike reading: it leaves the vector as it was.
    std::vector<std::string> members{"kept"};
    vfs.getArchiveMembers(members, "");
    EXPECT_EQ(std::vector<std::string>{"kept"}, members);

    // The empty path is the one "loaded" at construction: nothing to do.
    EXPECT_EQ("no exception", errorOf([&] { vfs.setArchive(""); }));

    vfs.setArchive(archive);
    EXPECT_EQ("VFS File Not Found", errorOf([&] { read(vfs, "french.po"); }));
    EXPECT_EQ("VFS File Not Found", errorOf([&] { read(vfs, "french.po", true); }));

    // A failed load also gives up the archive that was loaded before. The checks below rely on
    // this: the path is empty, and german.po, which was there a moment ago, now fails with "VFS
    // Not Loaded".
    EXPECT_EQ("VFS Load Failed", errorOf([&] { vfs.setArchive(dir / "gone.zip"); }));
    EXPECT_EQ("", vfs.getArchive());
    EXPECT_EQ("VFS Not Loaded", errorOf([&] { read(vfs, "german.po"); }));
    vfs.getArchiveMembers(members, "*");
    EXPECT_EQ(std::vector<std::string>{"kept"}, members);
}

TEST_F(VirtualFSTest, ArchiveWithoutMembersLoads)
{
    FerryTest::writeZip(dir / "empty.zip", {});
    VirtualFS vfs;
    vfs.setArchive(dir / "empty.zip");
    EXPECT_EQ(dir / "empty.zip", vfs.getArchive());
    std::vector<std::string> members;
    vfs.getArchiveMembers(members, "");
    EXPECT_TRUE(members.empty());
    // The message tells the two states apart: an archive with no members counts as loaded, so the
    // member is what is missing, not the archive.
    EXPECT_EQ("VFS File Not Found", errorOf([&] { read(vfs, "german.po"); }));
}

TEST_F(VirtualFSTest, SamePathIsNotReloaded)
{
    VirtualFS vfs;
    vfs.setArchive(archive);
    // The file changes on disk while its path stays the same. Setting that path again does
    // nothing, so the new member isn't listed; tests that rewrite an archive use a fresh VirtualFS
    // to see the change.
    FerryTest::writeZip(archive, {{"other.po", "x", true}});
    vfs.setArchive(archive);
    std::vector<std::string> members;
    vfs.getArchiveMembers(members, "other.po");
    EXPECT_TRUE(members.empty());
}

TEST_F(VirtualFSTest, DamagedArchivesFailWithoutLeavingOneLoaded)
{
    const std::string whole = dir.read("lang.zip");
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Half of a valid archive still starts with proper entries but has lost its end record, so a
    // load that looked only at the beginning would accept it.
    const std::vector<Case> cases = {
        {"not an archive", std::string(4096, 'x')},
        {"empty file", ""},
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("damaged.zip", c.bytes);
        VirtualFS vfs;
        // A good archive comes first, so that the empty path and the failing read below prove it
        // did not survive the failed load.
        vfs.setArchive(archive);
        EXPECT_NE("no exception", errorOf([&] { vfs.setArchive(dir / "damaged.zip"); }));
        EXPECT_EQ("", vfs.getArchive());
        EXPECT_EQ("VFS Not Loaded", errorOf([&] { read(vfs, "german.po"); }));
    }
}

TEST_F(VirtualFSTest, DamagedMemberDataIsAnErrorNotContent)
{
    VirtualFS vfs;
    vfs.setArchive(archive);
    // german.po holds plain text, so the gz read has no gzip data to unpack and must report that
    // instead of passing the text through.
    EXPECT_NE("no exception", errorOf([&] { read(vfs, "german.po", true); }));

    // Member bytes overwritten inside the archive, deflated and stored.
    const std::string payload = binaryBytes();
    for (bool deflate : {true, false})
    {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        FerryTest::writeZip(archive, {{"blob.bin", payload, deflate}});
        std::string bytes = dir.read("lang.zip");
        // Data follows the 30 fixed bytes of the local header and the name: 30 + 8 = 38 for
        // "blob.bin". This holds only because the archive has this one member, which therefore
        // starts at offset 0.
        const std::size_t dataStart = 30 + std::string("blob.bin").size();
        // Changes the 50 bytes from offset 48 to 97. XOR with a nonzero value alters each of them
        // for certain, whereas writing a constant could hit a byte that already had that value.
        // All headers stay intact, so the load succeeds and the fault surfaces only in the read.
        for (std::size_t i = dataStart + 10; i < dataStart + 60; ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        dir.write("lang.zip", bytes);
        VirtualFS reloaded;
        reloaded.setArchive(archive);
        std::string got;
        // If the read throws, the assignment never happens and got stays empty; the last check
        // would catch an error that came together with the full content.
        const std::string error = errorOf([&] { got = read(reloaded, "blob.bin"); });
        EXPECT_NE("no exception", error);
        EXPECT_NE(payload, got);
    }
}

TEST_F(VirtualFSTest, InflatingStopsAtTheLimit)
{
    // What a member declares is checked at load; these grow beyond it only
    // while they are inflated: a gzip member, and a member whose entries
    // claim less than its data holds.
    const std::string zeros(4 * 1024 * 1024, '\0');
    // liar.bin must stay first: the patch at offset 22 below assumes that its local header opens
    // the file. The two "fits" members show that the limit rejects by size and not by kind.
    FerryTest::writeZip(archive, {
        {"liar.bin", zeros, true},
        {"bomb.gz", FerryTest::gzip(zeros), true},
        {"fits.bin", std::string(1024, 'a'), true},
        {"fits.gz", FerryTest::gzip(std::string(1024, 'a')), false},
    });
    // The first entry's size in its header and in the directory.
    std::string bytes = dir.read("lang.zip");
    // The uncompressed size sits at offset 22 of a local header and at offset 24 of a directory
    // entry. Both copies have to agree on 1024, or the load could fail before the read that is
    // under test.
    put32(bytes, 22, 1024);
    // The directory, which comes last, lists the name after a 46-byte entry.
    put32(bytes, bytes.rfind("liar.bin") - 46 + 24, 1024);
    dir.write("lang.zip", bytes);

    VirtualFS vfs;
    EXPECT_EQ(VirtualFS::DEFAULT_INFLATE_LIMIT, vfs.getInflateLimit());
    vfs.setInflateLimit(64 * 1024);
    // The claimed 1024 bytes are below the limit of 65536, so the load has to succeed. Only
    // inflating the 4 MiB shows the truth.
    ASSERT_EQ("no exception", errorOf([&] { vfs.setArchive(archive); }));
    EXPECT_EQ("VFS File Too Large", errorOf([&] { read(vfs, "liar.bin"); }));
    EXPECT_EQ("VFS File Too Large", errorOf([&] { read(vfs, "bomb.gz", true); }));
    EXPECT_EQ(std::string(1024, 'a'), read(vfs, "fits.bin"));
    EXPECT_EQ(std::string(1024, 'a'), read(vfs, "fits.gz", true));

    // The limit applies to the next read of an archive already loaded; no reload is needed.
    vfs.setInflateLimit(VirtualFS::DEFAULT_INFLATE_LIMIT);
    EXPECT_EQ(zeros, read(vfs, "bomb.gz", true));
}

TEST_F(VirtualFSTest, Zip64EndRecordsAreRefusedBeforeTheDirectoryIsRead)
{
    const std::string whole = dir.read("lang.zip");
    // Searched from the back because the end record closes the file. The crafted records go
    // directly in front of it, where a ZIP64 record and its locator belong.
    const std::size_t end = whole.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(std::string::npos, end);
    struct Case
    {
        const char* name;
        std::string inserted;
    };
    // Besides the oversized claims, 2^63 - 1 and 3 * 2^30 bytes, a record of truthful length and a
    // bare locator are refused as well: it is the presence of ZIP64 records that counts, not their
    // values.
    const std::vector<Case> cases = {
        // The reader would allocate what the record claims before reading it.
        {"record claiming 2^63 bytes", zip64EndRecord(0x7fffffffffffffffull)},
        {"record claiming 3 GiB", zip64EndRecord(3ull << 30)},
        {"well-formed record", zip64EndRecord(44)},
        {"locator alone", std::string("PK\x06\x07", 4) + std::string(16, '\0')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("crafted.zip", whole.substr(0, end) + c.inserted + whole.substr(end));
        VirtualFS vfs;
        vfs.setArchive(archive);
        const std::string error = errorOf([&] { vfs.setArchive(dir / "crafted.zip"); });
        EXPECT_NE(std::string::npos, error.find("ZIP64")) << error;
        EXPECT_EQ("", vfs.getArchive());
    }
}

TEST_F(VirtualFSTest, DeclaredSizesOverTheLimitAreRefusedAtLoad)
{
    const std::string big(256 * 1024, 'z');
    // big.bin is 262144 bytes long but deflates to very little, so only its declared size can put
    // it over the limit.
    FerryTest::writeZip(archive, {{"small.po", "x", true}, {"big.bin", big, true}});
    const std::string whole = dir.read("lang.zip");
    // The first directory signature marks the first directory entry; the offsets patched below
    // count from there.
    const std::size_t directory = whole.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(std::string::npos, directory);

    // Sizes in the directory that the entries themselves do not claim.
    std::string lyingDirectory = whole;
    // Offset 24 of a directory entry is the uncompressed size, offset 20 the compressed one. Each
    // copy changes a single field and leaves the local headers truthful, so the check can't rely
    // on either place alone.
    put32(lyingDirectory, directory + 24, 0xffffffffUL);
    std::string zip64Extra = whole;
    put32(zip64Extra, directory + 20, 0xffffffffUL);

    struct Case
    {
        const char* name;
        std::string bytes;
        std::size_t limit;
    };
    const std::vector<Case> cases = {
        {"entry over a lowered limit", whole, 64 * 1024},
        {"directory entry claiming 4 GiB", lyingDirectory, VirtualFS::DEFAULT_INFLATE_LIMIT},
        {"directory entry with the ZIP64 size marker", zip64Extra, VirtualFS::DEFAULT_INFLATE_LIMIT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("sized.zip", c.bytes);
        VirtualFS vfs;
        vfs.setInflateLimit(c.limit);
        EXPECT_NE(std::string::npos, errorOf([&] { vfs.setArchive(dir / "sized.zip"); }).find("over the limit"));
        EXPECT_EQ("", vfs.getArchive());
    }

    VirtualFS fits;
    // The limit is inclusive: a member of exactly 262144 bytes loads and can be read in full.
    fits.setInflateLimit(big.size());
    fits.setArchive(dir / "lang.zip");
    EXPECT_EQ(big, read(fits, "big.bin"));
}

TEST_F(VirtualFSTest, SizesAfterTheDataAreFollowedAndChecked)
{
    // Written as to a stream that cannot seek back: every entry's sizes are
    // known only from the descriptor after its data.
    const std::string big(256 * 1024, 'z');
    FerryTest::writeZip(archive, {{"german.po", "msgid \"Open\"\n", true}, {"stored.bin", binaryBytes(), false},
                                  {"big.bin", big, true}},
                        true);
    // Makes sure the fixture really wrote data descriptors. Without them the rest would pass
    // without testing what it is meant to.
    ASSERT_NE(std::string::npos, dir.read("lang.zip").find(std::string("PK\x07\x08", 4)));

    VirtualFS vfs;
    ASSERT_EQ("no exception", errorOf([&] { vfs.setArchive(archive); }));
    std::vector<std::string> members;
    vfs.getArchiveMembers(members, "");
    EXPECT_EQ((std::vector<std::string>{"big.bin", "german.po", "stored.bin"}), members);

    VirtualFS limited;
    // big.bin's 262144 bytes exceed 65536. The size limit therefore holds for archives with
    // descriptors too, and they are not merely let through.
    limited.setInflateLimit(64 * 1024);
    EXPECT_NE(std::string::npos, errorOf([&] { limited.setArchive(archive); }).find("over the limit"));
}

// The reader steps over bytes it does not know once, to the next record it
// does: whatever lies beyond them would be read unchecked. An archive whose
// records the check cannot follow to the file's end is refused.
TEST_F(VirtualFSTest, ArchivesWhoseRecordsCannotBeFollowedToTheEndAreRefused)
{
    const std::string whole = dir.read("lang.zip");
    const std::size_t directory = whole.find(std::string("PK\x01\x02", 4));
    const std::size_t end = whole.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(std::string::npos, directory);
    ASSERT_NE(std::string::npos, end);
    // A ZIP64 record that would be refused if it stood directly before the end record. In the
    // first case three stray bytes precede it, so it is no longer where a step-by-step walk
    // expects the next record.
    const std::string claimingAll = zip64EndRecord(0x7fffffffffffffffull);
    FerryTest::writeZip(dir / "other.zip", {{"extra.po", "msgid \"Close\"\nmsgstr \"Schliessen\"\n", true}});
    const std::string other = dir.read("other.zip");
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The last two cases remove five bytes instead of adding some, so the next signature comes
    // earlier than the sizes before it say. In the three cases before them each piece is well
    // formed by itself, and only its place after the end record is wrong.
    const std::vector<Case> cases = {
        {"stray bytes before a ZIP64 end record", whole.substr(0, end) + "xyz" + claimingAll + whole.substr(end)},
        {"stray bytes between the entries and the directory",
         whole.substr(0, directory) + "xyz" + whole.substr(directory)},
        {"stray bytes after the end record", whole + "xyz"},
        // Records the walk can follow, but the archive has ended before them.
        {"a second whole archive after the end record", whole + other},
        {"the same archive twice", whole + whole},
        {"a second end record after the end record", whole + whole.substr(end)},
        {"the last entry cut short before the directory", whole.substr(0, directory - 5) + whole.substr(directory)},
        {"the directory cut short before the end record", whole.substr(0, end - 5) + whole.substr(end)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.write("stray.zip", c.bytes);
        VirtualFS vfs;
        vfs.setArchive(archive);
        const std::string error = errorOf([&] { vfs.setArchive(dir / "stray.zip"); });
        // Checks the wording, not just that something failed, so that an unrelated error from the
        // zip reader can't pass for this refusal.
        EXPECT_NE(std::string::npos, error.find("archive refused")) << error;
        EXPECT_EQ("", vfs.getArchive());
    }
}

} // namespace
