#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>
#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include "core/Util.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Varmel::Util;

namespace {

std::string crcOf(const std::string& bytes)
{
    Poco::Checksum sum;
    sum.update(bytes.data(), static_cast<unsigned>(bytes.size()));
    return std::to_string(sum.checksum());
}

} // namespace

TEST(UtilFileTest, FileCrcOfRanges)
{
    FerryTest::TempDir dir;
    dir.write("digits", "123456789");
    dir.write("empty", "");
    // Several read chunks with a short last one.
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += static_cast<char>((i * 7 + i / 251) & 0xff);
    dir.write("big", big);

    struct Row { const char* file; long offset; long length; std::string crc; };
    const Row rows[] = {
        {"digits", -1, -1, "3421780262"}, // the CRC-32 check value
        {"digits", 0, 9, "3421780262"},
        {"digits", 0, 4, "2615402659"},
        {"digits", 3, -1, "4212568949"},
        {"digits", 3, 0, "0"},
        {"empty", -1, -1, "0"},
        {"big", -1, -1, crcOf(big)},
        {"big", 70000, 150000, crcOf(big.substr(70000, 150000))},
    };
    for (const Row& r : rows)
    {
        std::string crc = "unset";
        EXPECT_TRUE(getFileCRC(dir / r.file, crc, r.offset, r.length, nullptr)) << r.file << " " << r.offset;
        EXPECT_EQ(crc, r.crc) << r.file << " " << r.offset << " " << r.length;
    }
}

TEST(UtilFileTest, FileCrcFailsWithoutTouchingTheResult)
{
    FerryTest::TempDir dir;
    dir.write("digits", "123456789");
    Poco::File(dir / "folder").createDirectory();

    struct Row { std::string path; long offset; long length; };
    const Row rows[] = {
        {dir / "missing", -1, -1},
        {dir / "digits", 0, 10},  // range runs past the end
        {dir / "digits", 20, 1},  // range wholly past the end
        {dir / "digits", -5, 2},  // cannot be positioned
        {dir / "digits", 0, -7},
        {dir / "folder", -1, -1}, // exists, but every read fails
    };
    for (const Row& r : rows)
    {
        std::string crc = "keep";
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(getFileCRC(r.path, crc, r.offset, r.length, nullptr)) << r.path << " " << r.offset;
        EXPECT_EQ(crc, "keep") << r.path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << r.path;
    }
}

TEST(UtilFileTest, FileCrcStopFlagEndsReadingEarly)
{
    FerryTest::TempDir dir;
    dir.write("digits", "123456789");
    volatile bool stop = true;
    std::string crc;
    EXPECT_TRUE(getFileCRC(dir / "digits", crc, -1, -1, &stop));
    EXPECT_EQ(crc, "0");
    stop = false;
    EXPECT_TRUE(getFileCRC(dir / "digits", crc, -1, -1, &stop));
    EXPECT_EQ(crc, "3421780262");
}

TEST(UtilFileTest, FileCrcRetriesOnceWhenTheFileCannotBeOpened)
{
    // A socket exists in the file system but cannot be opened as a file, even by root.
    FerryTest::TempDir dir;
    std::string path = dir / "sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    FerryTest::LogCapture log({"root"});
    std::string crc = "keep";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(getFileCRC(path, crc, -1, -1, nullptr));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(fd);

    EXPECT_EQ(crc, "keep");
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    std::vector<std::string> errors;
    for (const FerryTest::LogCapture::Line& line : log.lines())
        if (line.priority == Poco::Message::PRIO_ERROR)
            errors.push_back(line.text);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("getFileCRCException ", 0), 0u) << errors[0];
    std::vector<std::string> all = log.texts();
    EXPECT_EQ(all.front(), "CHECKSUM CALC:[" + path + "][-1][-1] START");
    EXPECT_EQ(all.back(), "CHECKSUM CALC:[" + path + "] END");
}

TEST(UtilFileTest, LargeFileSeeks)
{
    FerryTest::TempDir dir;
    dir.write("small", "0123456789");

    Poco::FileInputStream in(dir / "small");
    struct Row { long offset; bool ok; };
    const Row rows[] = {{5, true}, {0, true}, {5000000000L, true}, {-1, false}};
    for (const Row& r : rows)
    {
        EXPECT_EQ(largeFileSeekg(&in, r.offset), r.ok) << r.offset;
        if (r.ok)
        {
            EXPECT_EQ(static_cast<long>(in.tellg()), r.offset);
        }
    }
    // The error state of a failed seek does not stick.
    ASSERT_TRUE(largeFileSeekg(&in, 3));
    EXPECT_EQ(in.get(), '3');

    Poco::FileOutputStream out(dir / "sparse");
    EXPECT_TRUE(largeFileSeekp(&out, 4294967296L + 10));
    EXPECT_EQ(static_cast<long>(out.tellp()), 4294967296L + 10);
    EXPECT_FALSE(largeFileSeekp(&out, -3));
    EXPECT_TRUE(largeFileSeekp(&out, 2));
    out << "x";
    out.close();
    EXPECT_EQ(Poco::File(dir / "sparse").getSize(), 3u);
}

TEST(UtilFileTest, CreateDirectories)
{
    FerryTest::TempDir dir;
    createDirectories(Poco::File(dir / "a/b/c/d"));
    EXPECT_TRUE(Poco::File(dir / "a/b/c/d").isDirectory());
    createDirectories(Poco::File(dir / "a/b/c/d"));
    EXPECT_TRUE(Poco::File(dir / "a/b/c/d").isDirectory());

    // The top two levels are never made: a missing one ends in a logged failure.
    FerryTest::LogCapture log({"root"});
    createDirectories(Poco::File("/no-such-top-level-folder/x"));
    EXPECT_FALSE(Poco::File("/no-such-top-level-folder").exists());
    std::vector<std::string> lines = log.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("createDirectoriesException ", 0), 0u) << lines[0];
}

TEST(UtilFileTest, PlatformStandIns)
{
    EXPECT_TRUE(setCustomPermissions("/any", true));
    EXPECT_TRUE(isFixedDrive("/any"));
    std::string mac = getMacID();
    EXPECT_EQ(mac.size(), 17u) << mac;
}
