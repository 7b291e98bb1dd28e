// A download whose job ends by an exception after its file came in whole (a
// log line that could not be written, for one) takes its file out of the
// cache, where a later pass could take it for one it may place; the next
// pass fetches it again.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include "support/FailingLog.h"
#include "LocalToServerFixture.h"

namespace {

class DownloadCache : public FerryTest::LocalToServerFixture
{
protected:
    // The files below the download cache, at any depth.
    std::vector<std::string> cached() const { return filesBelow(cacheFolder()); }

private:
    static std::vector<std::string> filesBelow(const std::string& folder)
    {
        std::vector<std::string> out;
        if (!Poco::File(folder).exists())
            return out;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        {
            if (!it->isDirectory())
            {
                out.push_back(it->path());
                continue;
            }
            for (const std::string& name : filesBelow(it->path()))
                out.push_back(name);
        }
        return out;
    }
};

} // namespace

TEST_F(DownloadCache, ADownloadEndedByAnExceptionLeavesNothingInTheCache)
{
    serverWrite("whole.txt", "whole");
    {
        FerryTest::FailingLog failing;
        // The job's line after the download is the first that fails.
        failing.failFrom("Download OK: whole.txt");
        bool going = false;
        EXPECT_NO_THROW(going = turn());
        EXPECT_TRUE(going);
        EXPECT_GT(failing.refused(), 0);
        for (const std::string& file : cached())
            EXPECT_EQ(std::string::npos, file.find("whole.txt")) << file;
        EXPECT_FALSE(localExists("whole.txt"));
    }
    settle();
    EXPECT_EQ("whole", readLocal("whole.txt"));
    expectInStep();
}
