// Versions of a server file: list, download (whole, cut short, refused),
// delete and make live, with the error texts and log lines of each.
#include <functional>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using FerryTest::LogCapture;
using FerryTest::XmlAnswer;

namespace {

// Members are initialised in the order they are declared, before the constructor body: target
// needs dir, and the connector is already logged in when the body puts the file and its versions
// on the server.
class QSConnectorVersions : public FerryTest::ConnectorServerFixture
{
protected:
    QSConnectorVersions()
    {
        server.putFile(USER, folder + "/a b.txt", "live content");
        // The order of the two calls sets the age: the one added last is the newest and must come
        // first in a list.
        first = server.addFileVersion(USER, folder + "/a b.txt", "first version");
        second = server.addFileVersion(USER, folder + "/a b.txt", "second");
        dir.write("keep/out.txt", "local before");
    }

    bool download(const std::string& id)
    {
        return connector->downloadVersionedFile(folder, "a b.txt", id, target, err);
    }

    // Names of the files in the target's folder.
    std::vector<std::string> folderContents() const
    {
        std::vector<std::string> names;
        // Lists every entry, so a partial file left beside the target by a failed download would
        // show up.
        Poco::File(dir / "keep").list(names);
        return names;
    }

    // Counts the timing lines of one function for the fixture's file; the tests use it to tell
    // which outcomes log a time and which do not.
    int elapsedLines(const LogCapture& log, const std::string& function) const
    {
        return log.count(function + " : [" + folder + "/a b.txt] :  Elapsed time = ");
    }

    const std::string folder = std::string("/") + USER + "/Docs";
    FerryTest::TempDir dir;
    const std::string target = dir / "keep/out.txt";
    std::string first, second, err;
    std::unique_ptr<Quellstor::QSConnector> connector = loggedIn();
};

} // namespace

// The list's records come newest first, with the total in a separate record, and a success leaves
// the error text empty.
TEST_F(QSConnectorVersions, ListNewestFirstWithMeta)
{
    RecordList meta, versions;
    LogCapture log({"root"});
    ASSERT_TRUE(connector->getVersions(folder, "a b.txt", meta, versions, err));
    ASSERT_EQ(2u, versions.size());
    EXPECT_EQ(second, (*versions[0])["fileid"]);
    EXPECT_EQ(first, (*versions[1])["fileid"]);
    ASSERT_EQ(1u, meta.size());
    EXPECT_EQ("2", (*meta[0])["total"]);
    EXPECT_EQ("", err);
    EXPECT_EQ(1, elapsedLines(log, "getVersions"));
}

// One good download sets the target to a known content. Each failure after it must then leave that
// content and the folder as they are, and report its own error text and log line.
TEST_F(QSConnectorVersions, DownloadReplacesTheTargetOnlyWhenComplete)
{
    LogCapture log({"root"});
    ASSERT_TRUE(download(first)) << err;
    EXPECT_EQ("first version", dir.read("keep/out.txt"));
    EXPECT_EQ(std::vector<std::string>{"out.txt"}, folderContents());
    EXPECT_EQ(1, elapsedLines(log, "downloadVersionedFile"));

    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::string id;
        std::string err;
        std::string errorLine;
    };
    const std::string endpoint = "/core/downloadversionedfile";
    // Each row arranges one failure for the next request only. For a dropped connection the
    // exception's text follows the path directly, in the error text as well as in the log.
    const Case cases[] = {
        {"cut short", [&] { server.addFault(FerryTest::Fault::cut(endpoint, 3)); }, second,
         "Failed: incomplete download", "saveResponseToFile : incomplete download"},
        {"unknown version", [] {}, "v-none", "Failed: Bad HTTP Status for Download File",
         "downloadVersionedFile : Bad HTTP Status: 404"},
        {"server error", [&] { answerOnce(endpoint, "oops", 500); }, second,
         "Failed: Bad HTTP Status for Download File", "downloadVersionedFile : Bad HTTP Status: 500"},
        {"redirect", [&] { answerOnce(endpoint, "", 302); }, second, "Failed: Bad HTTP Status for Download File",
         "downloadVersionedFile : Bad HTTP Status: 302"},
        {"unauthorized", [&] { answerOnce(endpoint, "who?", 401); }, second,
         "Failed: Got Server Unauthorized Error. No Authentication to Download File",
         "downloadVersionedFile : Invalid Credentials"},
        {"dropped", [&] { server.addFault(FerryTest::Fault::drop(endpoint)); }, second,
         "Failed downloadVersion for: " + folder + "/a b.txtNo message received", "downloadVersionedFileNo message"},
    };
    for (const Case& k : cases)
    {
        log.clear();
        k.arrange();
        // Emptied so that the text compared below can only come from this round.
        err.clear();
        EXPECT_FALSE(download(k.id)) << k.name;
        EXPECT_EQ(k.err, err) << k.name;
        EXPECT_EQ(1, log.count(k.errorLine)) << k.name;
        // Of these failures only the dropped connection logs an elapsed time, as the successful
        // download did; the others return without that line.
        EXPECT_EQ(k.name == "dropped" ? 1 : 0, elapsedLines(log, "downloadVersionedFile")) << k.name;
        EXPECT_EQ("first version", dir.read("keep/out.txt")) << k.name;
        EXPECT_EQ(std::vector<std::string>{"out.txt"}, folderContents()) << k.name;
    }

    // An empty version is an empty file; a folder that does not exist is a failure.
    answerOnce(endpoint, "", 200);
    ASSERT_TRUE(download(second)) << err;
    EXPECT_EQ("", dir.read("keep/out.txt"));
    EXPECT_FALSE(connector->downloadVersionedFile(folder, "a b.txt", second, dir / "missing/out.txt", err));
    // Only the beginning is compared, since the rest is the text of the failure to write the file.
    EXPECT_EQ(0u, err.find("Failed downloadVersion for: " + folder + "/a b.txt")) << err;
}

// Follows the stored versions through a deletion, a refused repeat and a switch of the live
// content, so each step relies on the one before. True again means that the request completed, not
// that the server agreed.
TEST_F(QSConnectorVersions, DeleteAndMakeLive)
{
    LogCapture log({"root"});
    ASSERT_TRUE(connector->deleteVersion(folder, "a b.txt", first, err));
    EXPECT_EQ("", err);
    EXPECT_EQ(1, log.count(folder + "/a b.txt : delete version successful!"));
    EXPECT_EQ(1, log.count("deleteVersion : DATA = <?xml"));
    // A successful deletion logs its success line without a time; the refused one below is what
    // adds the elapsed line.
    EXPECT_EQ(0, elapsedLines(log, "deleteVersion"));

    // A refusal still completes; its message goes into both error texts.
    ASSERT_TRUE(connector->deleteVersion(folder, "a b.txt", first, err));
    EXPECT_EQ("Version not found", err);
    EXPECT_EQ("Version not found", connector->getLastError());
    EXPECT_EQ(1, elapsedLines(log, "deleteVersion"));

    // Still holds the refusal's message, which would hide whether the next call sets one.
    err.clear();
    ASSERT_TRUE(connector->makeFileVersionLive(folder, "a b.txt", second, err));
    EXPECT_EQ("", err);
    EXPECT_EQ(1, log.count(folder + "/a b.txt : make live version successful!"));
    std::string live;
    ASSERT_TRUE(server.readFile(USER, folder + "/a b.txt", live));
    EXPECT_EQ("second", live);
    RecordList meta, versions;
    ASSERT_TRUE(connector->getVersions(folder, "a b.txt", meta, versions, err));
    // Of the two versions at the start, one was deleted and the other became live, while the
    // former live content joined the list: 2 - 1 - 1 + 1 = 1. Its text "live content" has 12
    // characters.
    ASSERT_EQ(1u, versions.size());
    EXPECT_EQ("12", (*versions[0])["size"]);    // the replaced live content is kept as a version

    // Two command records: nothing set, still true.
    err = "before";
    answerOnce("/core/makeversionlive", XmlAnswer("c")
                                            .record("command", {{"result", "0"}, {"message", "m"}})
                                            .record("command", {{"result", "0"}, {"message", "m"}})
                                            .str());
    EXPECT_TRUE(connector->makeFileVersionLive(folder, "a b.txt", second, err));
    EXPECT_EQ("before", err);

    // From here each call loses its connection in turn. That is a real failure, so the return
    // value is false and the error text is replaced, unlike with a refusal.
    server.addFault(FerryTest::Fault::drop("/core/makeversionlive"));
    EXPECT_FALSE(connector->makeFileVersionLive(folder, "a b.txt", second, err));
    EXPECT_EQ("Failed make live verrsion for: " + folder + "/a b.txtNo message received", err);
    server.addFault(FerryTest::Fault::drop("/core/deleteversion"));
    EXPECT_FALSE(connector->deleteVersion(folder, "a b.txt", second, err));
    EXPECT_EQ("Failed deleteVersion for: " + folder + "/a b.txtNo message received", err);
    server.addFault(FerryTest::Fault::drop("/core/getversions"));
    EXPECT_FALSE(connector->getVersions(folder, "a b.txt", meta, versions, err));
    // This text joins folder and name with a blank, where the two before it use a slash.
    EXPECT_EQ("Failed getVersions for: " + folder + " a b.txtNo message received", err);
    // The failed call leaves the caller's earlier list untouched.
    EXPECT_EQ(1u, versions.size());
}
