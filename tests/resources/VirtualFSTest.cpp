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
    for (int round = 0; round < 40; ++round)
        for (int c = 0; c < 256; ++c)
            bytes.push_back(static_cast<char>(c));
    return bytes;
}

std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}

class VirtualFSTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archive = dir / "lang.zip";
        FerryTest::writeZip(archive, {
            {"german.po", "msgid \"Open\"\nmsgstr \"Offnen\"\n", true},
            {"english.po", "msgid \"Open\"\nmsgstr \"Open\"\n", false},
            {"blob.bin", binaryBytes(), true},
            {"stored.bin", binaryBytes(), false},
            {"notes.txt.gz", FerryTest::gzip("packed twice\n"), true},
            {"readme", "plain", true},
        });
    }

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

    std::vector<std::string> all{"kept"};
    vfs.getArchiveMembers(all, "");
    EXPECT_EQ((std::vector<std::string>{"kept", "blob.bin", "english.po", "german.po", "notes.txt.gz", "readme",
                                        "stored.bin"}),
              all);

    std::vector<std::string> po;
    vfs.getArchiveMembers(po, "*.po");
    EXPECT_EQ((std::vector<std::string>{"english.po", "german.po"}), po);

    std::vector<std::string> none;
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
    std::vector<std::string> members{"kept"};
    vfs.getArchiveMembers(members, "");
    EXPECT_EQ(std::vector<std::string>{"kept"}, members);

    // The empty path is the one "loaded" at construction: nothing to do.
    EXPECT_EQ("no exception", errorOf([&] { vfs.setArchive(""); }));

    vfs.setArchive(archive);
    EXPECT_EQ("VFS File Not Found", errorOf([&] { read(vfs, "french.po"); }));
    EXPECT_EQ("VFS File Not Found", errorOf([&] { read(vfs, "french.po", true); }));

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
    EXPECT_EQ("VFS File Not Found", errorOf([&] { read(vfs, "german.po"); }));
}

TEST_F(VirtualFSTest, SamePathIsNotReloaded)
{
    VirtualFS vfs;
    vfs.setArchive(archive);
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
    EXPECT_NE("no exception", errorOf([&] { read(vfs, "german.po", true); }));

    // Member bytes overwritten inside the archive, deflated and stored.
    const std::string payload = binaryBytes();
    for (bool deflate : {true, false})
    {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        FerryTest::writeZip(archive, {{"blob.bin", payload, deflate}});
        std::string bytes = dir.read("lang.zip");
        const std::size_t dataStart = 30 + std::string("blob.bin").size();
        for (std::size_t i = dataStart + 10; i < dataStart + 60; ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        dir.write("lang.zip", bytes);
        VirtualFS reloaded;
        reloaded.setArchive(archive);
        std::string got;
        const std::string error = errorOf([&] { got = read(reloaded, "blob.bin"); });
        EXPECT_NE("no exception", error);
        EXPECT_NE(payload, got);
    }
}

TEST_F(VirtualFSTest, InflatingStopsAtTheLimit)
{
    const std::string zeros(4 * 1024 * 1024, '\0');
    FerryTest::writeZip(archive, {
        {"bomb.bin", zeros, true},
        {"bomb.gz", FerryTest::gzip(zeros), true},
        {"fits.bin", std::string(1024, 'a'), true},
        {"fits.gz", FerryTest::gzip(std::string(1024, 'a')), false},
    });
    VirtualFS vfs;
    EXPECT_EQ(VirtualFS::DEFAULT_INFLATE_LIMIT, vfs.getInflateLimit());
    vfs.setInflateLimit(1024);
    vfs.setArchive(archive);
    EXPECT_EQ("VFS File Too Large", errorOf([&] { read(vfs, "bomb.bin"); }));
    EXPECT_EQ("VFS File Too Large", errorOf([&] { read(vfs, "bomb.gz", true); }));
    EXPECT_EQ(std::string(1024, 'a'), read(vfs, "fits.bin"));
    EXPECT_EQ(std::string(1024, 'a'), read(vfs, "fits.gz", true));

    vfs.setInflateLimit(VirtualFS::DEFAULT_INFLATE_LIMIT);
    EXPECT_EQ(zeros, read(vfs, "bomb.gz", true));
}

} // namespace
