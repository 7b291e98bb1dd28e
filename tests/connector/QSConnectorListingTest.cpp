// Listings and item queries against the server's tree.
#include <functional>
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::XmlAnswer;
using Quellstor::QSConnector;

namespace {

// Fixture with a small tree for the listing tests: Docs holds two visible files, a hidden one and
// a subfolder, and Empty holds nothing. The expected counts below depend on this tree, so adding
// an item here changes them.
class QSConnectorListing : public FerryTest::ConnectorServerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.putFile(USER, root + "/Docs/a.txt", "aaa"));
        // The space and the ampersand have to survive request encoding and XML escaping on the way
        // out and back.
        ASSERT_TRUE(server.putFile(USER, root + "/Docs/b c&d.txt", "bb"));
        ASSERT_TRUE(server.putFile(USER, root + "/Docs/.hidden", "h"));
        ASSERT_TRUE(server.makeFolder(USER, root + "/Docs/Sub"));
        ASSERT_TRUE(server.makeFolder(USER, root + "/Empty"));
    }

    void setGzip(bool on)
    {
        // The flag belongs to state shared with the server, so it is changed under that state's
        // lock, held until the method returns.
        auto lock = server.state().lock();
        server.state().gzipListings = on;
    }

    static std::vector<std::string> names(const RecordList& entries)
    {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back((*e)["name"]);
        // Sorting makes the comparison independent of the server's order. Byte order puts capitals
        // first, hence Sub before a.txt in the expected list.
        std::sort(out.begin(), out.end());
        return out;
    }

    const std::string root = std::string("/") + USER;
};

} // namespace

TEST_F(QSConnectorListing, FolderListingWithAndWithoutGzip)
{
    auto c = loggedIn();
    for (bool gzip : {true, false})
    {
        setGzip(gzip);
        RecordList entries, meta;
        // A marker value shows that a successful listing leaves the error text alone.
        std::string err = "untouched";
        ASSERT_TRUE(c->getFileList(root + "/Docs", entries, meta, err, 0, true, true)) << gzip;
        EXPECT_EQ((std::vector<std::string>{"Sub", "a.txt", "b c&d.txt"}), names(entries)) << gzip;
        EXPECT_EQ("untouched", err);
        ASSERT_EQ(1u, meta.size());
        // The total leaves out .hidden as well: Sub, a.txt and b c&d.txt make 3.
        EXPECT_EQ("3", (*meta[0])["total"]);
        for (const auto& e : entries)
            EXPECT_EQ(1u, e->count("locked")) << "filestate asked for";

        // The list still holds the three entries from the first call. A result of 4, not 7, shows
        // that it is replaced and not appended to.
        ASSERT_TRUE(c->getFileList(root + "/Docs", entries, meta, err, 1, false, false));
        EXPECT_EQ(4u, entries.size()) << "hidden files shown";

        std::string xml;
        ASSERT_TRUE(c->getFileListStr(root + "/Docs", xml, err, 0, false)) << gzip;
        EXPECT_NE(std::string::npos, xml.find("<entry>")) << xml;
        // The raw text keeps the XML escape, whereas the parsed record above carries a plain
        // ampersand.
        EXPECT_NE(std::string::npos, xml.find("b c&amp;d.txt")) << xml;
    }
}

TEST_F(QSConnectorListing, EmptyFolderEmptiesTheLists)
{
    auto c = loggedIn();
    // Both lists start with stale records, so a call that merely skipped an empty result would be
    // caught.
    RecordList entries{RecordPtr(new Record{{"name", "stale"}})};
    RecordList meta{RecordPtr(new Record{{"total", "9"}})};
    std::string err;
    ASSERT_TRUE(c->getFileList(root + "/Empty", entries, meta, err, 0, false, false));
    EXPECT_TRUE(entries.empty());
    ASSERT_EQ(1u, meta.size());
    EXPECT_EQ("0", (*meta[0])["total"]);

    // No meta record at all: the one left by the previous call must go, so meta ends up empty and
    // does not keep the old total of 0.
    answerOnce("/core/getfilelist", "<entries/>");
    ASSERT_TRUE(c->getFileList(root + "/Empty", entries, meta, err, 0, false, false));
    EXPECT_TRUE(meta.empty());
}

TEST_F(QSConnectorListing, BadAnswersKeepTheCallersLists)
{
    auto c = loggedIn();
    const RecordList before{RecordPtr(new Record{{"name", "kept"}})};
    // Unclosed HTML, nothing at all, and XML cut off inside an entry that already has a name. The
    // last must not deliver its partial record.
    const char* bodies[] = {"<html>Service unavailable", "", "<entries><entry><name>x</name>"};
    for (const char* body : bodies)
    {
        // Fresh copies for each body; comparing them with before then reveals replaced, added or
        // removed entries.
        RecordList entries = before, meta = before;
        std::string err;
        answerOnce("/core/getfilelist", body, 503);
        EXPECT_FALSE(c->getFileList(root + "/Docs", entries, meta, err, 0, false, false)) << body;
        EXPECT_EQ("Trouble retrieving file list.", err) << body;
        EXPECT_EQ(before, entries);
        EXPECT_EQ(before, meta);
    }
    // A well-formed answer with an error status is no listing either.
    RecordList entries = before, meta = before;
    std::string err;
    answerOnce("/core/getfilelist", XmlAnswer("entries").record("entry", {{"name", "n"}}).str(), 404);
    EXPECT_FALSE(c->getFileList(root + "/Docs", entries, meta, err, 0, false, false));
    EXPECT_EQ("Trouble retrieving file list.", err);
    EXPECT_EQ(before, entries);
    EXPECT_EQ(before, meta);

    server.addFault(FerryTest::Fault::drop("/core/getfilelist"));
    std::string xml = "kept";
    EXPECT_FALSE(c->getFileListStr(root + "/Docs", xml, err, 0, false));
    EXPECT_EQ("kept", xml);
    // Just the prefix is fixed; the rest comes from the network failure.
    EXPECT_EQ(0u, err.find("Failed getFileList: ")) << err;
}

TEST_F(QSConnectorListing, RefusedListingsAreNoEmptyFolders)
{
    // One answer body that holds one record of every kind these requests take.
    const std::string records = XmlAnswer("entries")
                                    .record("meta", {{"total", "1"}})
                                    .record("entry", {{"name", "n"}})
                                    .record("filelockinfo", {{"locked", "0"}})
                                    .record("permission", {{"read", "1"}})
                                    .record("favoritelist", {{"id", "f"}})
                                    .str();
    const RecordList before{RecordPtr(new Record{{"name", "kept"}})};
    const RecordPtr kept = before.front();
    // One row per request: a label for failure messages, the path to answer on, and a call that
    // reduces differing result types to success and touched.
    struct Call
    {
        const char* name;
        const char* path;
        // Runs the request; touched tells whether it changed what the caller holds.
        std::function<bool(QSConnector&, bool& touched)> run;
    };
    const std::string folder = root + "/Docs";
    // The calls capture before, kept and folder by reference, which holds because they run inside
    // this test. Each starts from its own copy of the prior content, so one run cannot affect the
    // next.
    const std::vector<Call> calls = {
        {"getFileList", "/core/getfilelist",
         [&](QSConnector& c, bool& touched) {
             RecordList entries = before, meta = before;
             std::string err;
             const bool ok = c.getFileList(folder, entries, meta, err, 0, false, false);
             touched = entries != before || meta != before;
             return ok;
         }},
        {"getFileListStr", "/core/getfilelist",
         [&](QSConnector& c, bool& touched) {
             std::string xml = "kept", err;
             const bool ok = c.getFileListStr(folder, xml, err, 0, false);
             touched = xml != "kept";
             return ok;
         }},
        {"getFileInfo", "/core/fileinfo",
         [&](QSConnector& c, bool& touched) {
             RecordPtr info = kept;
             const bool ok = c.getFileInfo(folder + "/a.txt", info);
             // A query that stores a new record changes the pointer, so comparing pointers is
             // enough to detect a touched result.
             touched = info != kept;
             return ok;
         }},
        {"getFileLockInfo", "/core/getfilelockinfo",
         [&](QSConnector& c, bool& touched) {
             RecordPtr info = kept;
             const bool ok = c.getFileLockInfo(folder + "/a.txt", info);
             touched = info != kept;
             return ok;
         }},
        {"getAccessDetailsForPath", "/core/getaccessdetailsforpath",
         [&](QSConnector& c, bool& touched) {
             RecordList list = before;
             const bool ok = c.getAccessDetailsForPath(folder, list);
             touched = list != before;
             return ok;
         }},
        {"getAllFavoriteLists", "/core/getallfavoritelists",
         [&](QSConnector& c, bool& touched) {
             RecordList list = before;
             const bool ok = c.getAllFavoriteLists("file", list);
             touched = list != before;
             return ok;
         }},
        {"getFavoritesInList", "/core/getfavoritesinlist",
         [&](QSConnector& c, bool& touched) {
             RecordList list = before;
             const bool ok = c.getFavoritesInList("f", list);
             touched = list != before;
             return ok;
         }},
    };
    for (const Call& call : calls)
    {
        // The order within a row matters: the prepared error answer comes first, then the session
        // is ended on the server, and a new login is needed before the last two answers.
        auto c = loggedIn();
        bool touched = false;
        // The records, well-formed, under an error status.
        answerOnce(call.path, records, 500);
        EXPECT_FALSE(call.run(*c, touched)) << call.name;
        EXPECT_FALSE(touched) << call.name;
        // The server's refusal of a session it no longer knows (status 401).
        server.expireSessions(USER);
        // No prepared answer is waiting here, so the server itself refuses the request.
        EXPECT_FALSE(call.run(*c, touched)) << call.name;
        EXPECT_FALSE(touched) << call.name;
        // The same refusal under status 200.
        c = loggedIn();
        answerOnce(call.path, XmlAnswer::command("0", "Authentication Failed"));
        EXPECT_FALSE(call.run(*c, touched)) << call.name;
        EXPECT_FALSE(touched) << call.name;
        // The records under status 200 are taken.
        answerOnce(call.path, records);
        // Counterpart to the refusals: the same body rejected under 500 succeeds here, which
        // proves that the status caused the refusal and that touched can become true.
        EXPECT_TRUE(call.run(*c, touched)) << call.name;
        EXPECT_TRUE(touched) << call.name;
    }

    // The listing tells the caller why.
    auto c = loggedIn();
    RecordList entries, meta;
    std::string err;
    answerOnce("/core/getfilelist", XmlAnswer::command("0", "Authentication Failed"));
    EXPECT_FALSE(c->getFileList(folder, entries, meta, err, 0, false, false));
    EXPECT_EQ("Failed: No Authentication to get filelist", err);
    std::string xml;
    answerOnce("/core/getfilelist", records, 503);
    EXPECT_FALSE(c->getFileListStr(folder, xml, err, 0, false));
    // The raw variant reports the HTTP status, even though the body is well-formed.
    EXPECT_EQ("Failed getFileList: HTTP status 503", err);
}

TEST_F(QSConnectorListing, SingleItemQueries)
{
    auto c = loggedIn();
    RecordPtr info;
    ASSERT_TRUE(c->getFileInfo(root + "/Docs/b c&d.txt", info));
    ASSERT_TRUE(info);
    EXPECT_EQ("b c&d.txt", (*info)["name"]);
    EXPECT_EQ("2", (*info)["fullsize"]);

    // Zero or two records: false, the caller's pointer stays.
    const RecordPtr kept = info;
    EXPECT_FALSE(c->getFileInfo(root + "/missing", info));
    EXPECT_EQ(kept, info);
    // Two entries are ambiguous for a query about one item, so neither is taken.
    answerOnce("/core/fileinfo",
               XmlAnswer().record("entry", {{"name", "1"}}).record("entry", {{"name", "2"}}).str());
    FerryTest::LogCapture log({"root"});
    EXPECT_FALSE(c->getFileInfo(root + "/Docs/a.txt", info));
    EXPECT_EQ(kept, info);
    // The rejection is reported through the return value alone, without a log line.
    EXPECT_TRUE(log.lines().empty());

    // The lock is taken first so that the query has an owner to report.
    ASSERT_TRUE(c->lockFile(root + "/Docs/a.txt", 1, ""));
    RecordPtr lock;
    ASSERT_TRUE(c->getFileLockInfo(root + "/Docs/a.txt", lock));
    EXPECT_EQ("1", (*lock)["locked"]);
    EXPECT_EQ(USER, (*lock)["lockedby"]);
}

TEST_F(QSConnectorListing, AccessDetailsAndFavourites)
{
    server.setPermission(USER, root + "/Docs", true, false);
    server.withAccount(USER, [&](FerryTest::Account& a) {
        a.favoriteLists["fav1"] = {root + "/Docs/a.txt"};
        // A list without items still counts as a list, hence two records below.
        a.favoriteLists["fav2"] = {};
    });
    auto c = loggedIn();
    RecordList permissions;
    ASSERT_TRUE(c->getAccessDetailsForPath(root + "/Docs", permissions));
    ASSERT_EQ(1u, permissions.size());
    EXPECT_EQ("1", (*permissions[0])["read"]);
    EXPECT_EQ("0", (*permissions[0])["write"]);

    RecordList lists;
    // Capturing starts ahead of the request so that its record count is seen in the log.
    FerryTest::LogCapture log({"root"});
    ASSERT_TRUE(c->getAllFavoriteLists("file", lists));
    EXPECT_EQ(2u, lists.size());
    EXPECT_TRUE(log.contains("2 records received "));
    RecordList favourites;
    ASSERT_TRUE(c->getFavoritesInList("fav1", favourites));
    ASSERT_EQ(1u, favourites.size());
    EXPECT_EQ("a.txt", (*favourites[0])["name"]);
}
