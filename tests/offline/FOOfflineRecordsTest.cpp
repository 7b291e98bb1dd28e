/*
 * Checks the two plain records that the offline code keeps for an entry and a job, without a
 * database or a disk. One test reads fresh records; the other fills an entry through its
 * constructor, then copies both kinds and changes the copies. A copy must own its strings, so that
 * no change to it reaches the original.
 */
#include <gtest/gtest.h>

#include "worker/FOOfflineEntry.h"
#include "offline/FOOfflineJobData.h"

using Varmel::Sync::FOOfflineEntry;
using Varmel::Sync::FOOfflineJobData;

TEST(FOOfflineRecords, DefaultsMeanNotSetAndNeverRun)
{
    const FOOfflineEntry item;
    // -1 is neither a folder (0) nor a file (1), so an unfilled entry passes for neither.
    EXPECT_EQ(item.type, -1);
    EXPECT_EQ(item.size, 0);
    EXPECT_EQ(item.modified, 0);
    for (const std::string* text :
         {&item.fullPath, &item.name, &item.parent, &item.localLinkPath, &item.fileCRC, &item.fileMod})
        EXPECT_TRUE(text->empty());

    const FOOfflineJobData job;
    EXPECT_TRUE(job.localLinkPath.empty());
    EXPECT_TRUE(job.remotePath.empty());
    EXPECT_TRUE(job.schedule.empty());
    EXPECT_TRUE(job.lastRun.empty());
    EXPECT_TRUE(job.lastRunTimeTaken.empty());
    EXPECT_FALSE(job.remoteDelete);
    EXPECT_FALSE(job.sendEmail);
}

TEST(FOOfflineRecords, ConstructorTakesTheFieldsInOrderAndCopiesShareNothing)
{
    // Size and time both exceed 32 bits, so a narrower field would fail below.
    const FOOfflineEntry item("/home/u/Docs/a.txt", 1, "a.txt", "/home/u/Docs", 5000000000LL, 137500000000000000LL,
                              "/home/u/Docs", "3054583722", "2021-06-01 10:00:00");
    EXPECT_EQ(item.fullPath, "/home/u/Docs/a.txt");
    EXPECT_EQ(item.type, 1);
    EXPECT_EQ(item.name, "a.txt");
    EXPECT_EQ(item.parent, "/home/u/Docs");
    EXPECT_EQ(item.size, 5000000000LL);
    EXPECT_EQ(item.modified, 137500000000000000LL);
    EXPECT_EQ(item.localLinkPath, "/home/u/Docs");
    EXPECT_EQ(item.fileCRC, "3054583722");
    EXPECT_EQ(item.fileMod, "2021-06-01 10:00:00");

    FOOfflineEntry itemCopy(item);
    itemCopy.name[0] = 'b';
    itemCopy.fullPath += "x";
    EXPECT_EQ(item.name, "a.txt");
    EXPECT_EQ(item.fullPath, "/home/u/Docs/a.txt");

    FOOfflineJobData job;
    job.localLinkPath = "/home/u/Docs";
    job.lastRun = "2021-06-01 10:00:00";
    // Built empty and then assigned, to go through the assignment operator; the entry above used
    // the copy constructor.
    FOOfflineJobData jobCopy;
    jobCopy = job;
    jobCopy.localLinkPath[1] = 'X';
    jobCopy.lastRun.clear();
    EXPECT_EQ(job.localLinkPath, "/home/u/Docs");
    EXPECT_EQ(job.lastRun, "2021-06-01 10:00:00");
}
