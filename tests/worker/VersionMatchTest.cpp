// "Is this version that one?" answered from what is at hand of both sides:
// the strongest evidence decides, and two versions that agree only by size
// and second are not taken for one. The server's checksum speaks of the
// version it was asked of alone.
#include <functional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include "core/ContentDigest.h"
#include "scan/AttributeManager.h"
#include "store/FSSyncRecord.h"
#include "support/TempDir.h"
#include "worker/LocalFileState.h"
#include "worker/SentVersion.h"
#include "worker/VersionMatch.h"

using Varmel::Sync::FSSyncRecord;
using Varmel::Sync::KnownVersion;
using Varmel::Sync::LocalFileState;
using Varmel::Sync::VersionMatch;
using Verdict = VersionMatch::Verdict;

namespace {

// The check values of "123456789": CRC-32 in decimal, MD5 in hex.
const std::string TEXT = "123456789";
const std::string TEXT_CRC = "3421780262";
const std::string TEXT_MD5 = "25f9e794323b453885f5181f1b624d0b";
// Another text of the same length.
const std::string OTHER = "123456780";

// A UTC time value: seconds since 1970 and ticks within that second.
Poco::Int64 at(Poco::Int64 seconds, Poco::Int64 ticks = 0)
{
    return (seconds + 12219292800LL) * 10000000 + ticks;
}

Varmel::Util::ContentDigest digestOf(const std::string& text, bool withMd5)
{
    Varmel::Util::ContentDigester digester(withMd5);
    digester.update(text.data(), text.size());
    return digester.finish();
}

// A version of the text's size in the second 1600000000.
KnownVersion ofSize(Poco::Int64 size, Poco::Int64 modified = at(1600000000))
{
    KnownVersion version;
    version.size = size;
    version.modified = modified;
    return version;
}

class VersionMatchTest : public ::testing::Test
{
protected:
    std::string file(const std::string& name, const std::string& content)
    {
        dir.write(name, content);
        return dir / name;
    }
    FerryTest::TempDir dir;
};

} // namespace

TEST_F(VersionMatchTest, TheStrongestEvidenceAtHandDecides)
{
    const std::string text = file("text.txt", TEXT);
    const std::string same = file("same.txt", TEXT);
    const std::string other = file("other.txt", OTHER);
    struct Row
    {
        const char* name;
        std::function<KnownVersion()> a;
        std::function<KnownVersion()> b;
        Verdict expected;
    };
    const auto stamped = [](Poco::Int64 size, Poco::Int64 version, const char* peer) {
        KnownVersion v = ofSize(size);
        v.stampVersion = version;
        v.stampPeer = peer;
        return v;
    };
    const auto withFile = [](const std::string& path) {
        KnownVersion v = ofSize(9);
        v.file = path;
        return v;
    };
    const auto withDigest = [](const std::string& content, bool md5) {
        KnownVersion v = ofSize(9);
        v.digest = digestOf(content, md5);
        return v;
    };
    const auto withServer = [](const std::string& checksum) {
        KnownVersion v = ofSize(9);
        v.serverChecksum = checksum;
        return v;
    };
    const auto written = [](Poco::Int64 ns) {
        KnownVersion v = ofSize(9);
        v.writtenNs = ns;
        return v;
    };
    const std::vector<Row> rows = {
        {"one stamp names one version", [&] { return stamped(9, 7, "server"); },
         [&] { return stamped(9, 7, "server"); }, Verdict::Same},
        {"another stamp may carry the same bytes", [&] { return stamped(9, 7, "server"); },
         [&] { return stamped(9, 8, "server"); }, Verdict::CannotTell},
        {"the same number of another peer", [&] { return stamped(9, 7, "server"); },
         [&] { return stamped(9, 7, "host-2"); }, Verdict::CannotTell},
        {"sizes differ", [] { return ofSize(9); }, [] { return ofSize(10); }, Verdict::Differs},
        {"seconds differ", [] { return ofSize(9); }, [] { return ofSize(9, at(1600000001)); }, Verdict::Differs},
        {"one second, ticks apart", [] { return ofSize(9, at(1600000000, 1)); },
         [] { return ofSize(9, at(1600000000, 9999999)); }, Verdict::CannotTell},
        {"a size of one side only", [] { return KnownVersion(); }, [] { return ofSize(9); }, Verdict::CannotTell},
        {"written at another nanosecond", [&] { return written(1600000000000000000LL); },
         [&] { return written(1600000000000000001LL); }, Verdict::Differs},
        {"written at the same nanosecond", [&] { return written(1600000000000000000LL); },
         [&] { return written(1600000000000000000LL); }, Verdict::CannotTell},
        {"a time to the nanosecond on one side only", [&] { return written(1600000000000000000LL); },
         [] { return ofSize(9); }, Verdict::CannotTell},
        {"files of the same bytes", [&] { return withFile(text); }, [&] { return withFile(same); }, Verdict::Same},
        {"files of other bytes", [&] { return withFile(text); }, [&] { return withFile(other); }, Verdict::Differs},
        {"a file that cannot be read", [&] { return withFile(text); }, [&] { return withFile(dir / "gone.txt"); },
         Verdict::CannotTell},
        {"two digests", [&] { return withDigest(TEXT, false); }, [&] { return withDigest(TEXT, false); },
         Verdict::Same},
        {"two digests of other bytes", [&] { return withDigest(TEXT, false); },
         [&] { return withDigest(OTHER, false); }, Verdict::Differs},
        {"a digest and a file", [&] { return withDigest(TEXT, false); }, [&] { return withFile(other); },
         Verdict::Differs},
        {"a digest and the server's CRC-32", [&] { return withDigest(TEXT, false); },
         [&] { return withServer(TEXT_CRC); }, Verdict::Same},
        {"a digest and the server's CRC-32 of other bytes", [&] { return withDigest(OTHER, false); },
         [&] { return withServer(TEXT_CRC); }, Verdict::Differs},
        {"the server's MD5 and a digest without one", [&] { return withServer(TEXT_MD5); },
         [&] { return withDigest(TEXT, false); }, Verdict::CannotTell},
        {"the server's MD5 and a digest with one", [&] { return withServer(TEXT_MD5); },
         [&] { return withDigest(OTHER, true); }, Verdict::Differs},
        {"the server's MD5 and a file", [&] { return withServer(TEXT_MD5); }, [&] { return withFile(same); },
         Verdict::Same},
        {"a checksum in a form this client does not compute", [&] { return withFile(text); },
         [&] { return withServer("sha1:f7c3bc1d808e04732adf679965ccc34ca7ae3441"); }, Verdict::CannotTell},
        {"no answer from the server", [&] { return withFile(text); }, [&] { return withServer(""); },
         Verdict::CannotTell},
        // The stamp goes first: a file of the same version is not read.
        {"one stamp, whatever the file", [&] {
             KnownVersion v = stamped(9, 7, "server");
             v.file = other;
             return v;
         },
         [&] {
             KnownVersion v = stamped(9, 7, "server");
             v.file = text;
             return v;
         },
         Verdict::Same},
        // And a size that differs is not read either.
        {"sizes differ, whatever the bytes", [&] {
             KnownVersion v = withFile(text);
             v.size = 10;
             return v;
         },
         [&] { return withFile(same); }, Verdict::Differs},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, VersionMatch::compare(row.a(), row.b()));
        EXPECT_EQ(row.expected, VersionMatch::compare(row.b(), row.a())) << "the other way round";
    }
}

TEST_F(VersionMatchTest, RecordsAndFilesAsTheWorkerKnowsThem)
{
    FSSyncRecord record;
    record.setType(1);
    record.setSize(9);
    record.setModified(at(1600000000));
    record.updateVersion = 7;
    record.updatePeer = "server";

    const std::string path = file("a.txt", OTHER);
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
    const KnownVersion onDisk = KnownVersion::onDisk(path, LocalFileState::of(path));

    // The record's checksum, kept with it, is a digest of its bytes.
    EXPECT_EQ(Verdict::Differs, VersionMatch::compare(KnownVersion::ofRecord(record, TEXT_CRC), onDisk));
    EXPECT_EQ(Verdict::CannotTell, VersionMatch::compare(KnownVersion::ofRecord(record, "not a checksum"), onDisk));

    // A tombstone's stamp names its removal: it is no version's.
    FSSyncRecord removed(record);
    removed.deleted = 1;
    EXPECT_TRUE(KnownVersion::ofRecord(removed).stampPeer.empty());
    EXPECT_EQ(Verdict::CannotTell, VersionMatch::compare(KnownVersion::ofRecord(removed),
                                                        KnownVersion::ofRecord(record)));

    // Placed by the client, the version is dated to the whole second; a
    // file written within that second since is another write.
    EXPECT_EQ(Verdict::CannotTell, VersionMatch::compare(onDisk, KnownVersion::placed(record)));
    times[1].tv_nsec = 5;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
    EXPECT_EQ(Verdict::Differs, VersionMatch::compare(KnownVersion::onDisk(path, LocalFileState::of(path)),
                                                     KnownVersion::placed(record)));

    // A folder or nothing on disk is no version of a file.
    EXPECT_EQ(KnownVersion::UNKNOWN, KnownVersion::onDisk(dir.path(), LocalFileState::of(dir.path())).size);
    EXPECT_EQ(KnownVersion::UNKNOWN, KnownVersion::onDisk(dir / "none", LocalFileState::of(dir / "none")).size);
}

// The server's checksum of the version it was asked of says nothing of
// another version of the same size and second (another stamp): a save that
// landed over the echo of an upload is not told by the echo's checksum.
TEST_F(VersionMatchTest, AServersChecksumTellsOnlyOfTheVersionItWasAskedOf)
{
    FSSyncRecord echo;
    echo.setType(1);
    echo.setSize(9);
    echo.setModified(at(1600000000, 1000000));
    echo.updateVersion = 7;
    echo.updatePeer = "server";
    FSSyncRecord later(echo);
    later.updateVersion = 8;

    Varmel::Sync::SentVersion sent;
    sent.version = ofSize(9);
    sent.version.digest = digestOf(TEXT, true);
    EXPECT_EQ(Verdict::CannotTell, sent.against(echo)) << "not asked yet";
    sent.server = KnownVersion::ofRecord(echo);
    for (const std::string& checksum : {TEXT_CRC, TEXT_MD5})
    {
        SCOPED_TRACE(checksum);
        sent.server.serverChecksum = checksum;
        EXPECT_TRUE(sent.askedOf(echo));
        EXPECT_EQ(Verdict::Same, sent.against(echo));
        EXPECT_FALSE(sent.askedOf(later));
        EXPECT_EQ(Verdict::CannotTell, sent.against(later));
    }
    sent.server.serverChecksum = digestOf(OTHER, false).crc32;
    EXPECT_EQ(Verdict::Differs, sent.against(echo));
    EXPECT_EQ(Verdict::CannotTell, sent.against(later));
}
