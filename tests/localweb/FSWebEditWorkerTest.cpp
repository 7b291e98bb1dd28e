// The web-edit worker's passes over the edit folders: saved edits go back to
// the server and renew the record, unchanged edits go after 25 whole minutes,
// damaged records and vanished files cost only their own folder, and nothing
// that the server has not got is ever removed. Then the running worker with
// its monitor, through the whole cycle from the web page's request.
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include "localweb/WebEditFixture.h"
#include "scan/FaultyScanFileSystem.h"

using namespace FerryTest;
using Varmel::Sync::EditRecord;

namespace {

// The real file system in byte order, with a hook before each status query
// and each listing.
class HookedFileSystem : public FaultyScanFileSystem
{
public:
    HookedFileSystem() { sortedListings = true; }

    bool inspect(const std::string& path, Varmel::Sync::ScanFileInfo& info, std::string& error) override
    {
        if (onInspect)
            onInspect(path);
        return FaultyScanFileSystem::inspect(path, info, error);
    }
    bool list(const std::string& folder, std::vector<std::string>& names, std::string& error) override
    {
        if (onList)
            onList(folder);
        return FaultyScanFileSystem::list(folder, names, error);
    }

    std::function<void(const std::string&)> onInspect;
    std::function<void(const std::string&)> onList;
};

class WebEditWorker : public WebEditFixture
{
protected:
    void SetUp() override { worker = makeWorker(&fileSystem); }
    void TearDown() override { worker.reset(); }

    // Launches an edit of a server file and gives its folder a name that
    // fixes its place in the pass.
    std::string launchAs(const std::string& name, const std::string& serverPath = "/ann/Docs/report.docx")
    {
        const std::string folder = launch(serverPath);
        EXPECT_FALSE(folder.empty());
        Poco::File(folder).renameTo(webEdit + "/" + name);
        return webEdit + "/" + name;
    }
    // Lets the clock stand this long after the record's "modified".
    void ageOf(const std::string& folder, long seconds)
    {
        clock.set(Poco::Timestamp::fromUtcTime(static_cast<Poco::Int64>(recordOf(folder).modified)) +
                  Poco::Timespan(seconds, 0));
    }
    void pass() { worker->doProcessChange(); }

    HookedFileSystem fileSystem;
    std::unique_ptr<Varmel::Sync::FSWebEditWorker> worker;
};

} // namespace

TEST_F(WebEditWorker, SavedEditGoesBackAndRenewsTheRecord)
{
    const std::string folder = launchAs("edit");
    const std::string file = folder + "/report.docx";
    controller.dir.write("webedit/edit/report.docx", "hello, edited");
    events.clear();
    pass();

    EXPECT_EQ("hello, edited", serverContent());
    const EditRecord record = recordOf(folder);
    EXPECT_EQ(crcOf("hello, edited"), record.checksum);
    EXPECT_EQ(13u, record.size);
    EXPECT_EQ(modifiedTicks(file), record.modified);
    EXPECT_EQ("report.docx", record.name);
    EXPECT_EQ("/ann/Docs", record.path);
    EXPECT_EQ((std::vector<std::string>{"report.docx saved to cloud"}), events.texts(4));
    EXPECT_TRUE(log.contains("Uploaded File OK: /ann/Docs from " + file));

    // Nothing changed since: no second upload.
    pass();
    EXPECT_EQ(1, requestCount("/upload"));
    EXPECT_TRUE(log.contains("No Checksum Change Detected, Skipping : " + file + " Last Changed: 0"));
}

TEST_F(WebEditWorker, UnchangedEditGoesAfter25WholeMinutes)
{
    const std::string folder = launchAs("edit");
    ageOf(folder, 25 * 60 + 59);
    pass();
    EXPECT_TRUE(exists(folder));
    EXPECT_TRUE(log.contains("No Checksum Change Detected, Skipping : " + folder + "/report.docx Last Changed: 25"));

    ageOf(folder, 26 * 60);
    pass();
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(log.contains("Adding to Delete List for : " + folder + "/report.docx Last Changed: 26"));
    EXPECT_TRUE(log.contains("[*****] Removed Quick Edit Folder : " + folder));
    EXPECT_EQ(0, requestCount("/upload"));
}

TEST_F(WebEditWorker, DamagedRecordsCostOnlyTheirOwnFolder)
{
    // In byte order the damaged folders come first; the last one's edit must
    // still reach the server.
    server.putFile(USER, "/ann/Docs/other.docx", "other");
    const std::string wrongType = launchAs("a-wrong-type", "/ann/Docs/other.docx");
    rewriteRecord(wrongType, [](Varmel::Data::VariantRow& row) { row["modified"] = std::string("yesterday"); });
    controller.dir.write("webedit/a-wrong-type/other.docx", "other, edited");

    const std::string noRecord = webEdit + "/b-no-record";
    controller.dir.write("webedit/b-no-record/report.docx", "x");

    // A record nested deeper than any real one, which the reader would not survive.
    std::string deep = "<variantrow>";
    for (int i = 0; i < 200000; ++i)
        deep += "<rowentry>";
    controller.dir.write("webedit/b-too-deep/editinfo.xml", deep);
    controller.dir.write("webedit/b-too-deep/report.docx", "x");

    const std::string noName = launchAs("c-no-name");
    rewriteRecord(noName, [](Varmel::Data::VariantRow& row) {
        Varmel::Data::VariantRow copy;
        copy["path"] = row["path"].getString();
        row = copy;
    });

    const std::string incomplete = launchAs("d-incomplete");
    rewriteRecord(incomplete, [](Varmel::Data::VariantRow& row) {
        Varmel::Data::VariantRow copy;
        copy["name"] = row["name"].getString();
        copy["path"] = row["path"].getString();
        row = copy;
    });

    // Names that would make the record, or the folder above, the edited file.
    const std::string namesRecord = launchAs("e-names-the-record");
    rewriteRecord(namesRecord, [](Varmel::Data::VariantRow& row) { row["name"] = std::string("editinfo.xml"); });
    const std::string namesParent = launchAs("f-names-the-parent");
    rewriteRecord(namesParent, [](Varmel::Data::VariantRow& row) { row["name"] = std::string(".."); });

    controller.dir.write("webedit/g-plain-file", "x");

    const std::string good = launchAs("z-good");
    controller.dir.write("webedit/z-good/report.docx", "hello, edited");

    ageOf(good, 60 * 60);
    pass();

    EXPECT_EQ("hello, edited", serverContent());
    EXPECT_EQ("other", serverContent("/ann/Docs/other.docx"));
    std::string content;
    EXPECT_FALSE(server.readFile(USER, "/ann/Docs/editinfo.xml", content));
    EXPECT_EQ(1, requestCount("/upload"));

    EXPECT_TRUE(log.contains("Edit info has a field of the wrong type, skipping : a-wrong-type"));
    EXPECT_TRUE(log.contains("Error reading edit info in path : b-no-record"));
    EXPECT_TRUE(log.contains("Error reading edit info in path : b-too-deep"));
    EXPECT_TRUE(log.contains("Missing name in editinfo : c-no-name"));
    EXPECT_TRUE(log.contains("Edit info names no file of its folder, skipping : e-names-the-record"));
    EXPECT_TRUE(log.contains("Edit info names no file of its folder, skipping : f-names-the-parent"));
    EXPECT_TRUE(log.contains("Error reading edit info in path : g-plain-file"));
    // An incomplete record is removed without a line of its own.
    EXPECT_FALSE(log.contains("d-incomplete"));
    EXPECT_EQ((std::vector<std::string>{"a-wrong-type", "b-no-record", "b-too-deep", "c-no-name", "e-names-the-record",
                                        "f-names-the-parent", "g-plain-file", "z-good"}),
              editFolders());
    EXPECT_EQ((std::vector<std::string>{"editinfo.xml", "report.docx"}), entries(namesParent));
}

TEST_F(WebEditWorker, VanishedFileKeepsItsFolderUntilItIsBack)
{
    // An editor that saves by replacing the file leaves it missing for a
    // moment: the pass then must neither upload nor lose the folder.
    const std::string folder = launchAs("edit");
    Poco::File(folder + "/report.docx").remove();
    ageOf(folder, 60 * 60);
    pass();
    EXPECT_TRUE(log.contains("File Doesn't Exist Exception  : " + folder + "/report.docx"));
    EXPECT_TRUE(log.contains("Failed Deleting, Skipping : " + folder + "/report.docx"));
    EXPECT_EQ((std::vector<std::string>{"editinfo.xml"}), entries(folder));
    EXPECT_EQ(0, requestCount("/upload"));

    controller.dir.write("webedit/edit/report.docx", "saved by replacing");
    pass();
    EXPECT_EQ("saved by replacing", serverContent());
}

TEST_F(WebEditWorker, RefusedUploadIsTriedAgainAndNeverRemoved)
{
    const std::string folder = launchAs("edit");
    const EditRecord launched = recordOf(folder);
    controller.dir.write("webedit/edit/report.docx", "hello, edited");
    server.setPermission(USER, "/ann/Docs", true, false);
    events.clear();
    pass();
    ageOf(folder, 60 * 60);
    pass();
    EXPECT_EQ((std::vector<std::string>{"report.docx error saving to cloud", "report.docx error saving to cloud"}),
              events.texts(4));
    EXPECT_EQ(launched.checksum, recordOf(folder).checksum);
    EXPECT_TRUE(exists(folder + "/report.docx"));

    server.setPermission(USER, "/ann/Docs", true, true);
    pass();
    EXPECT_EQ("hello, edited", serverContent());
    EXPECT_TRUE(events.contains(4, "report.docx saved to cloud"));
}

TEST_F(WebEditWorker, RefusedLoginIsPostedAndTheEditKept)
{
    const std::string folder = launchAs("edit");
    controller.dir.write("webedit/edit/report.docx", "hello, edited");
    controller.setSetting("password", "wrong");
    events.clear();
    pass();
    EXPECT_TRUE(log.contains("Authentication Failed or bad 2FA code or Dev Code Invalid"));
    EXPECT_EQ(1, events.count(7));
    EXPECT_EQ(0, requestCount("/upload"));

    // No server address at all: no login can be tried.
    controller.setSetting("password", PASSWORD);
    controller.setSetting("url", "");
    events.clear();
    pass();
    EXPECT_EQ((std::vector<std::string>{"Failed Login to save edited file"}), events.texts(4));
    EXPECT_TRUE(exists(folder + "/report.docx"));
    EXPECT_NE(crcOf("hello, edited"), recordOf(folder).checksum);
}

TEST_F(WebEditWorker, UnexpectedFailureKeepsTheEdit)
{
    const std::string folder = launchAs("edit");
    controller.dir.write("webedit/edit/report.docx", "hello, edited");
    fileSystem.onInspect = [](const std::string& path) {
        if (path.find("report.docx") != std::string::npos)
            throw std::runtime_error("disk gone");
    };
    ageOf(folder, 60 * 60);
    pass();
    EXPECT_TRUE(log.contains("Unexpected Exception  : " + folder + "/report.docx"));
    EXPECT_TRUE(exists(folder + "/report.docx"));

    fileSystem.onInspect = nullptr;
    pass();
    EXPECT_EQ("hello, edited", serverContent());
}

TEST_F(WebEditWorker, StopDuringAPassRemovesNothing)
{
    const std::string first = launchAs("a");
    const std::string second = launchAs("b");
    ageOf(first, 60 * 60);
    fileSystem.onInspect = [this](const std::string&) { worker->shutdown(); };
    pass();
    EXPECT_TRUE(log.contains("Adding to Delete List for : " + first));
    EXPECT_FALSE(log.contains("Adding to Delete List for : " + second));
    EXPECT_TRUE(exists(first));
    EXPECT_TRUE(exists(second));
}

TEST_F(WebEditWorker, RemovalDoesNotFollowLinks)
{
    const std::string folder = launchAs("edit");
    controller.dir.write("elsewhere/keep.txt", "mine");
    ASSERT_EQ(0, symlink((controller.dir / "elsewhere").c_str(), (folder + "/link").c_str()));
    ageOf(folder, 60 * 60);
    pass();
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ("mine", controller.dir.read("elsewhere/keep.txt"));
}

TEST_F(WebEditWorker, WholeCycleFromTheWebPage)
{
    startService();
    ASSERT_TRUE(worker->startup());

    const Answer answer = requestEdit("?path=%2Fann%2FDocs%2Freport.docx");
    EXPECT_NE(std::string::npos, answer.body.find("Load OK"));
    ASSERT_EQ(1u, editFolders().size());
    const std::string folder = webEdit + "/" + editFolders()[0];
    const std::string file = folder + "/report.docx";
    EXPECT_EQ((std::vector<std::string>{"xdg-open", file}), opened());
    EXPECT_EQ(crcOf("hello"), recordOf(folder).checksum);

    // The user saves in the desktop application, which writes the new version
    // aside and renames it over the old one. (Rewriting in place would show a
    // pass the truncated file first, and that upload would be a second one.)
    controller.dir.write("saved.tmp", "hello, edited");
    ASSERT_EQ(0, std::rename((controller.dir / "saved.tmp").c_str(), file.c_str()));
    EXPECT_TRUE(eventually([&] { return serverContent() == "hello, edited"; }));
    EXPECT_TRUE(eventually([&] { return events.contains(4, "report.docx saved to cloud"); }));
    EXPECT_EQ(crcOf("hello, edited"), recordOf(folder).checksum);
    EXPECT_TRUE(exists(folder));
    // The monitor woke the worker (idle passes say nothing of their own).
    EXPECT_TRUE(log.contains("********* Checking WebEDIT Folders *********"));

    // Left alone past its age, the edit folder goes.
    clock.set(Poco::Timestamp() + Poco::Timespan(27 * 60, 0));
    EXPECT_TRUE(eventually([&] { return !exists(folder); }));
    EXPECT_EQ(1, requestCount("/upload"));
}

TEST_F(WebEditWorker, IdlePassFollowsEvery61stEmptyWait)
{
    // No web-edit folder: the monitor watches nothing, and each pass shows
    // itself by listing the folder.
    Poco::File(webEdit).remove(true);
    std::mutex mutex;
    std::vector<int> passes;
    fileSystem.onList = [&](const std::string& folder) {
        if (folder != webEdit)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        passes.push_back(clock.waits());
    };
    ASSERT_TRUE(worker->startup());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return passes.size() >= 2;
    }));
    worker->shutdown();
    EXPECT_EQ(61, passes.at(0));
    EXPECT_EQ(122, passes.at(1));
    EXPECT_TRUE(log.contains("Error listing children for Path : " + webEdit));
}

TEST_F(WebEditWorker, DestructorStopsAndJoinsFirst)
{
    ASSERT_TRUE(worker->startup());
    const auto started = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(log.contains("FSWebEditWorker Thread exited"));
    EXPECT_TRUE(log.contains("FSMonitorWebEdit Thread exited"));

    // Nothing is left to act on the folder.
    const std::string folder = launch("/ann/Docs/report.docx");
    controller.dir.write("webedit/" + Poco::Path(folder).getFileName() + "/report.docx", "late");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ("hello", serverContent());
}
