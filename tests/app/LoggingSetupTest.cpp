// The log file: its name, line format, level, rotation and mode.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/RegularExpression.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include "app/LoggingSetup.h"
#include "support/FullDisk.h"
#include "support/TempDir.h"

using Varmel::Sync::setupLogging;

namespace {

std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(LoggingSetupTest, LinesCarryTimeThreadAndPriorityInTheFilesOwnMode)
{
    FerryTest::TempDir dir;
    setupLogging(dir / "data", "trace");
    Poco::Logger::get("Sync").warning("a warning");
    Poco::Logger::root().trace("a trace line");

    const std::string file = dir / "data/syncclient.log";
    const std::vector<std::string> lines = linesOf(file);
    ASSERT_EQ(3u, lines.size());
    Poco::RegularExpression form("^[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \\[[0-9]+\\] :([A-Z]): (.*)$");
    std::vector<std::string> parts;
    ASSERT_TRUE(form.split(lines[0], parts)) << lines[0];
    EXPECT_EQ("I", parts[1]);
    EXPECT_EQ("***********FERRY LINK CLIENT LOG STARTUP **********", parts[2]);
    ASSERT_TRUE(form.split(lines[1], parts)) << lines[1];
    EXPECT_EQ("W", parts[1]);
    EXPECT_EQ("a warning", parts[2]);
    ASSERT_TRUE(form.split(lines[2], parts)) << lines[2];
    EXPECT_EQ("T", parts[1]);
    EXPECT_EQ(0600, modeOf(file));
    EXPECT_EQ(0700, modeOf(dir / "data"));
}

TEST(LoggingSetupTest, TheLevelWordSetsThePriority)
{
    const struct
    {
        const char* word;
        int priority;
    } rows[] = {{"fatal", 1},  {"critical", 2},    {"error", 3}, {"warning", 4}, {"notice", 5},
                {"information", 6}, {"debug", 7}, {"trace", 8}, {"debgu", 8},  {"", 8}};
    for (const auto& row : rows)
        EXPECT_EQ(row.priority, Varmel::Sync::logPriorityFor(row.word)) << row.word;

    FerryTest::TempDir dir;
    setupLogging(dir.path(), "warning");
    Poco::Logger::get("Sync").information("not written");
    Poco::Logger::get("Sync").warning("written");
    Poco::Logger::get("FolderCacheActivity").notice("not written either");
    const std::vector<std::string> lines = linesOf(dir / "syncclient.log");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(":W: written"));
}

TEST(LoggingSetupTest, AFullFileIsRotatedAndTheNewOneStaysPrivate)
{
    FerryTest::TempDir dir;
    setupLogging(dir.path(), "trace");
    const std::string megabyte(1024 * 1024, 'x');
    for (int i = 0; i < 11; ++i)
        Poco::Logger::root().information(megabyte);
    Poco::Logger::root().information("after the rotation");
    ASSERT_TRUE(Poco::File(dir / "syncclient.log.0").exists());
    EXPECT_LT(Poco::File(dir / "syncclient.log").getSize(), 10u * 1024 * 1024);
    EXPECT_EQ(0600, modeOf(dir / "syncclient.log"));
    EXPECT_EQ(0600, modeOf(dir / "syncclient.log.0"));
    const std::vector<std::string> lines = linesOf(dir / "syncclient.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::string::npos, lines.back().find("after the rotation"));
}

// The archives of the log that a rotation leaves, as name -> age in days.
std::map<std::string, long> archivesIn(const std::string& folder)
{
    std::map<std::string, long> out;
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    for (const std::string& name : names)
        if (name.rfind("syncclient.log.", 0) == 0)
            out[name] = static_cast<long>(Poco::File(folder + "/" + name).getLastModified().elapsed() /
                                          Poco::Timespan::DAYS);
    return out;
}

void rotate()
{
    const std::string megabyte(1024 * 1024, 'x');
    for (int i = 0; i < 11; ++i)
        Poco::Logger::root().information(megabyte);
    Poco::Logger::root().information("after the rotation");
}

// A rotation keeps at most ten archives, the newest, and drops every archive
// older than seven days, whichever limit strikes first.
TEST(LoggingSetupTest, ARotationPurgesArchivesBeyondTenAndOlderThanAWeek)
{
    const struct
    {
        const char* name;
        std::vector<int> agesInDays; // of syncclient.log.0, .1, ...
        std::vector<long> kept;      // ages of the archives left after the rotation
    } rows[] = {
        {"by count", {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6}, {0, 0, 0, 1, 1, 2, 2, 3, 3, 4}},
        {"by age", {1, 8, 2, 30, 6}, {0, 1, 2, 6}},
        {"both", {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}, {0, 0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        FerryTest::TempDir dir;
        for (std::size_t i = 0; i < row.agesInDays.size(); ++i)
        {
            const std::string archive = dir / ("syncclient.log." + std::to_string(i));
            dir.write("syncclient.log." + std::to_string(i), "archived\n");
            // Half an hour older per place, so equal days still sort by place.
            Poco::Timestamp when;
            when -= row.agesInDays[i] * Poco::Timespan::DAYS + static_cast<long>(i) * 30 * Poco::Timespan::MINUTES;
            Poco::File(archive).setLastModified(when);
        }
        setupLogging(dir.path(), "trace");
        rotate();

        std::vector<long> ages;
        for (const auto& archive : archivesIn(dir.path()))
            ages.push_back(archive.second);
        std::sort(ages.begin(), ages.end());
        EXPECT_EQ(row.kept, ages);
    }
}

// A disk that fills up under the log: the lines it refuses are dropped and
// nothing is thrown at the code that logs them; no archive is made of a file
// that cannot be written (one due for rotation is rotated once, nothing lost
// of it); once there is room again one line says how many lines were lost.
TEST(LoggingSetupTest, ADiskThatFillsUpCostsOnlyTheRefusedLinesAndTheLogSaysHowMany)
{
    const struct
    {
        const char* name;
        bool dueForRotation;
        std::size_t archives;
    } rows[] = {
        {"a short log", false, 0},
        {"a log due for rotation", true, 1},
    };
    const std::string megabyte(1024 * 1024, 'x');
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        FerryTest::TempDir dir;
        setupLogging(dir.path(), "trace");
        std::string last = "before the disk filled up";
        if (row.dueForRotation)
        {
            // The last line before the disk fills takes the file to its
            // rotation size: the next line is the one that rotates it.
            for (int i = 0; i < 9; ++i)
                Poco::Logger::root().information(megabyte);
            const Poco::UInt64 size = Poco::File(dir / "syncclient.log").getSize();
            last += std::string(10 * 1024 * 1024 - size, ' ');
        }
        Poco::Logger::root().information(last);
        {
            FerryTest::FullDisk full;
            for (int i = 0; i < 5; ++i)
                EXPECT_NO_THROW(Poco::Logger::get("Sync").error("refused line " + std::to_string(i)));
        }
        Poco::Logger::get("Sync").information("after space was freed");

        const std::vector<std::string> lines = linesOf(dir / "syncclient.log");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(std::string::npos, lines[lines.size() - 2].find(":W: 5 log lines could not be written"))
            << lines[lines.size() - 2];
        EXPECT_NE(std::string::npos, lines.back().find(":I: after space was freed")) << lines.back();
        for (const std::string& line : lines)
            EXPECT_EQ(std::string::npos, line.find("refused line")) << line;
        const std::map<std::string, long> archives = archivesIn(dir.path());
        EXPECT_EQ(row.archives, archives.size());
        if (row.archives == 1)
        {
            const std::vector<std::string> archived = linesOf(dir / "syncclient.log.0");
            ASSERT_FALSE(archived.empty());
            EXPECT_NE(std::string::npos, archived.back().find("before the disk filled up"));
        }
        EXPECT_EQ(0600, modeOf(dir / "syncclient.log"));
    }
}

// The lost lines are told once, in a line of the others' form that starts a
// line of its own, also when the disk filled up in the middle of a line;
// every line after it is written as it is.
TEST(LoggingSetupTest, TheLostLinesAreToldOnceOnALineOfTheirOwn)
{
    const struct
    {
        const char* name;
        rlim_t room; // bytes the log may still grow by once the disk is full
    } rows[] = {
        {"full between two lines", 0},
        {"full in the middle of a line", 20},
    };
    const Poco::RegularExpression form(
        "^[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \\[[0-9]+\\] :([A-Z]): (.*)$");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        FerryTest::TempDir dir;
        setupLogging(dir.path(), "trace");
        Poco::Logger::root().information("before the disk filled up");
        {
            FerryTest::FullDisk full(Poco::File(dir / "syncclient.log").getSize() + row.room);
            for (int i = 0; i < 3; ++i)
                Poco::Logger::get("Sync").error("refused line " + std::to_string(i));
        }
        for (int i = 0; i < 3; ++i)
            Poco::Logger::get("Sync").information("written again " + std::to_string(i));

        const std::vector<std::string> lines = linesOf(dir / "syncclient.log");
        ASSERT_GE(lines.size(), 4u);
        std::vector<std::string> parts;
        const std::string notice = lines[lines.size() - 4];
        ASSERT_TRUE(form.split(notice, parts)) << notice;
        EXPECT_EQ("W", parts[1]);
        EXPECT_EQ("3 log lines could not be written", parts[2]);
        for (std::size_t i = lines.size() - 3; i < lines.size(); ++i)
        {
            ASSERT_TRUE(form.split(lines[i], parts)) << lines[i];
            EXPECT_EQ("written again " + std::to_string(i + 3 - lines.size()), parts[2]);
        }
        int notices = 0;
        for (const std::string& line : lines)
            notices += line.find("could not be written") != std::string::npos ? 1 : 0;
        EXPECT_EQ(1, notices);
    }
}

TEST(LoggingSetupTest, AnExistingLogFileThatCannotBeWrittenIsLeftAlone)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write a read-only file";
    FerryTest::TempDir dir;
    dir.write("syncclient.log", "old\n");
    ::chmod((dir / "syncclient.log").c_str(), 0400);
    setupLogging(dir.path(), "trace");
    Poco::Logger::root().information("anything");
    EXPECT_EQ("old\n", dir.read("syncclient.log"));
}

TEST(LoggingSetupTest, ALinkPlantedAtTheLogsNameIsNeverWrittenThrough)
{
    FerryTest::TempDir dir;
    dir.write("data/.keep", "");
    dir.write("victim/existing.txt", "kept\n");
    const std::string log = dir / "data/syncclient.log";
    // A link to a file that exists, and one to a file that does not yet.
    for (const std::string& target : {dir / "victim/existing.txt", dir / "victim/autostart.desktop"})
    {
        SCOPED_TRACE(target);
        ::unlink(log.c_str());
        ASSERT_EQ(0, ::symlink(target.c_str(), log.c_str()));
        setupLogging(dir / "data", "trace");
        Poco::Logger::root().information("[Desktop Entry]");
        Poco::Logger::get("Sync").warning("Exec=anything");
        struct stat st;
        ASSERT_EQ(0, ::lstat(log.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ("kept\n", dir.read("victim/existing.txt"));
    EXPECT_FALSE(Poco::File(dir / "victim/autostart.desktop").exists());
    // The next set-up somewhere sound logs again.
    setupLogging(dir / "other", "trace");
    Poco::Logger::root().information("back");
    EXPECT_EQ(2u, linesOf(dir / "other/syncclient.log").size());
}

} // namespace
