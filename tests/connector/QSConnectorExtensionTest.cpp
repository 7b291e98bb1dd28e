// The further requests of the connector as one table: the bytes each one puts
// on the wire, what it does without a login, through a proxy, with an answer
// that is not XML and with an XML answer of status 500.
#include <functional>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using Quellstor::QSConnector;
using FerryTest::XmlAnswer;

namespace {

// Puts one table of connector requests through different situations: exact bytes sent, no login,
// unreadable answers, XML with status 500, raw answers, a dropped connection and a proxy. table()
// binds each call to the fixture's outputs, and the pointers in a row tell a test which of them
// the call fills. The rows share these outputs, so tests that expect them untouched call
// resetOutputs() first and outputsUnchanged() afterwards. Empty or null fields also select: a test
// skips the rows that have no record or no raw text. The last test covers a server address that
// contains a path.
struct Row
{
    // More than a label: the part before the first blank is the expected prefix of the exception
    // line, and two tests compare the name with "getDrmAccess". Renaming a row can therefore
    // change what is expected of it.
    std::string name;
    // Refers to the fixture's members, so a row may be used only while its fixture lives.
    std::function<bool(QSConnector&)> call;
    // Serves as the expected request target and as the path that answers and faults are registered
    // for. Two rows may share one, since each answer is queued just before the call that takes it.
    std::string endpoint;
    // The complete form body, byte for byte. Its size is also the expected Content-Length.
    std::string body;
    std::string notLoggedIn;        // the error line without a login
    std::string record = {};        // record element of its answer; empty: none kept
    RecordList* records = nullptr;  // where the records land
    RecordList* meta = nullptr;     // where the meta records land
    std::string* raw = nullptr;     // where a raw answer lands
    std::string noLoginError = {};  // error text without a login (timed requests)
    // Only getDrmAccess sets this, to HTTP/1.0.
    std::string version = "HTTP/1.1";
};

// Owns the outputs all rows write to and the copies they are compared with. The test framework
// builds a new fixture for each test, so nothing carries over between tests, only between the rows
// within one.
class QSConnectorExtension : public FerryTest::ConnectorServerFixture
{
protected:
    using Opt = QSConnector::OptionalText;

    QSConnectorExtension() { resetOutputs(); }

    // Fills each output with a recognisable content. Starting from empty outputs, a call that
    // wrongly cleared them would go unnoticed.
    void resetOutputs()
    {
        records = RecordList{RecordPtr(new Record{{"kept", "records"}})};
        meta = RecordList{RecordPtr(new Record{{"kept", "meta"}})};
        // Copied after the new lists are in place; copied earlier, the comparison would be with
        // the lists of the previous row.
        keptRecords = records;
        keptMeta = meta;
        raw = "kept raw";
        err = "kept error";
    }

    // Leaves out err on purpose: timed requests write their error text even when they send
    // nothing, so the tests check it separately where it matters.
    bool outputsUnchanged() const
    {
        return records == keptRecords && meta == keptMeta && raw == "kept raw";
    }

    // Builds the rows anew on each call. The helpers below take a row by value, fill in the
    // optional fields and hand it back, so they can be nested: T(R(...)) is a timed request that
    // returns records.
    std::vector<Row> table()
    {
        // A local, so the download row captures it by value. By reference it would be gone once
        // the table is returned; the other calls use only members of the fixture, which outlive
        // the table.
        const std::string file = dir / "version.bin";
        // Marks a row whose answer is parsed into records. A row made without meta keeps a null
        // pointer there, and the status 500 test then demands that the meta list stays as it was.
        const auto R = [this](Row row, const std::string& record, bool withMeta) {
            row.record = record;
            row.records = &records;
            row.meta = withMeta ? &meta : nullptr;
            return row;
        };
        // Marks a timed request, which reports a missing login in its error text as well as in the
        // log. A row that has only this mark takes no part in the tests of parsed and raw answers.
        const auto T = [this](Row row, const std::string& noLogin) {
            row.noLoginError = noLogin;
            return row;
        };
        // Marks a row whose answer is stored as text without being parsed, so that it is checked
        // by the raw answer test and skipped by the XML ones.
        const auto Raw = [this](Row row) {
            row.raw = &raw;
            return row;
        };
        std::vector<Row> rows = {
            R({"quickShare", [&](QSConnector& c) { return c.quickShare("/a b&c=d", records, meta); },
               "/app/trelvask/quickshare", "sharelocation=%2Fa%20b%26c%3Dd", "Not authenticated. Cannot Share"},
              "share", true),
            R({"deleteShare", [&](QSConnector& c) { return c.deleteShare("s 1", records); }, "/core/deleteshare",
               "shareid=s%201", "Not authenticated. Cannot remove share ids 1"},
              "command", false),
            R({"getUserAccessForShare", [&](QSConnector& c) { return c.getUserAccessForShare("s1", records, meta); },
               "/core/getuseraccessforshare", "shareid=s1",
               "Not authenticated. Cannot get users access for share id:s1"},
              "user", true),
            R({"getGroupAccessForShare", [&](QSConnector& c) { return c.getGroupAccessForShare("s1", records); },
               "/core/getgroupaccessforshare", "shareid=s1", "Not authenticated. Cannot get group access for share id: s1"},
              "group", false),
            Raw({"getPrivateURLForEmail", [&](QSConnector& c) { return c.getPrivateURLForEmail("s/1", raw); },
                 "/core/getprivateurlforemail", "shareid=s%2F1",
                 "Not authenticated. Cannot get private URL for email for share id: s/1"}),
            R({"getShareForId", [&](QSConnector& c) { return c.getShareForId("s1", records); }, "/core/getshareforid",
               "shareid=s1", "Not authenticated. Cannot get share for id: s1"},
              "share", false),
            R({"getShareActivityForShare", [&](QSConnector& c) { return c.getShareActivityForShare("s1", records); },
               "/core/getshareactivityforshare", "shareid=s1", "Not authenticated. Cannot get share for id: s1"},
              "shareactivity", false),
            R({"getShareForPath", [&](QSConnector& c) { return c.getShareForPath("/p q", records); },
               "/core/getshareforpath", "path=%2Fp%20q", "Not authenticated. Cannot get share for path: /p q"},
              "share", false),
            R({"getShares", [&](QSConnector& c) { return c.getShares(records); }, "/core/getshares", "",
               "Not authenticated. Cannot retrieve shares."},
              "share", false),
            Raw({"getUploadForm", [&](QSConnector& c) { return c.getUploadForm("s1", raw); }, "/core/getuploadform",
                 "shareid=s1", "Not authenticated. Cannot Share"}),
            Raw({"getUrlForEmail", [&](QSConnector& c) { return c.getUrlForEmail("s1", "My share&", raw); },
                 "/core/geturlforemail", "shareid=s1&sharename=My%20share%26",
                 "Not authenticated. Cannot get url for shareid: s1 name: My share&"}),
            R({"leaveShare", [&](QSConnector& c) { return c.leaveShare("/x", records); }, "/core/leaveshare",
               "path=%2Fx", "Not authenticated."},
              "command", false),
            R({"searchGroups", [&](QSConnector& c) { return c.searchGroups(records); }, "/core/searchgroups", "",
               "Not authenticated."},
              "group", false),
            R({"searchProfile", [&](QSConnector& c) { return c.searchProfile("an n", records); },
               "/core/searchprofiles", "filter=an%20n", "Not authenticated."},
              "profile", false),
            R({"setAllowPublicAccess",
               [&](QSConnector& c) { return c.setAllowPublicAccess("s1", 1, 0, -1, 2, records); },
               "/core/setallowpublicaccess",
               "shareid=s1&allowpublicaccess=1&allowpublicupload=0&allowpublicviewonly=-1&allowpublicuploadonly=2",
               "Not authenticated. Set allow public access failed."},
              "command", false),
            R({"addUserToShare", [&](QSConnector& c) { return c.addUserToShare("s1", "bob@x", records); },
               "/core/addusertoshare", "userid=bob%40x&shareid=s1", "Not authenticated. Cannot add user to share"},
              "command", false),
            R({"addGroupToShare", [&](QSConnector& c) { return c.addGroupToShare("s1", "g 1", records); },
               "/core/addgrouptoshare", "groupid=g%201&shareid=s1", "Not authenticated. Cannot add group to share"},
              "command", false),
            R({"deleteUserFromShare", [&](QSConnector& c) { return c.deleteUserFromShare("s1", "bob", records); },
               "/core/deleteuserfromshare", "userid=bob&shareid=s1",
               "Not authenticated. Cannot delete user from share"},
              "command", false),
            R({"deleteGroupFromShare", [&](QSConnector& c) { return c.deleteGroupFromShare("s1", "g1", records); },
               "/core/deletegroupfromshare", "groupid=g1&shareid=s1",
               "Not authenticated. Cannot delete group from share"},
              "command", false),
            R({"getProfileSettings", [&](QSConnector& c) { return c.getProfileSettings(records); },
               "/core/getprofilesettings", "", "getProfileSettingsNot authenticated."},
              "profilesettings", false),
            R({"requestCustomShareURL",
               [&](QSConnector& c) { return c.requestCustomShareURL("s1", "http://h/a", "new link", records); },
               "/core/updatesharelink", "shareid=s1&oldsharelink=http%3A%2F%2Fh%2Fa&newsharelink=new%20link",
               "Not authenticated. Cannot change share link"},
              "command", false),
            R({"setUserAccessForShare",
               [&](QSConnector& c) { return c.setUserAccessForShare("s1", "bob", "nowhere", "w", "s", "y", "d&1", records); },
               "/core/setuseraccessforshare", "shareid=s1&userid=bob&download=d&1&share=s&sync=y&write=w",
               "Not authenticated. Cannot set user access for share"},
              "command", false),
            R({"setGroupAccessForShare",
               [&](QSConnector& c) { return c.setGroupAccessForShare("s1", "g 1", "nowhere", "1", "0", "1", "0", records); },
               "/core/setgroupaccessforshare", "shareid=s1&groupid=g%201&download=0&share=0&sync=1&write=1",
               "Not authenticated. Cannot set group access for share"},
              "command", false),
            R({"removeUserFromShare", [&](QSConnector& c) { return c.removeUserFromShare("s1", "bob", records); },
               "/core/deleteuserfromshare", "shareid=s1&userid=bob", "Not authenticated. Cannot remove user from share"},
              "command", false),
            R({"updateShare",
               [&](QSConnector& c) {
                   // Shows two conversions: of the size limit "12abc" only the leading number is
                   // sent, as 12, and the date "2030-01-02" goes out with the time 12:00:00 added.
                   return c.updateShare("s1", "p&w", "Name 1", true, true, "12abc", "5", "2030-01-02", records);
               },
               "/app/trelvask/updateshare",
               "shareid=s1&sharename=Name%201&hidenotifications=0&sharesizelimit=12&maxdownloads=5&sharepassword=p%26w"
               "&validityperiod=2030-01-02 12:00:00",
               "Not authenticated. Cannot update share."},
              "command", false),
            R({"getSharePassword", [&](QSConnector& c) { return c.getSharePassword("s1", records); },
               "/core/getsharepassword", "shareid=s1", "Not authenticated. Cannot get share password."},
              "command", false),
            R({"doSearch",
               [&](QSConnector& c) {
                   // Nearly everything is left unset to pin the defaults: sizes 0, empty dates,
                   // scope 1, an empty result type, start 0, and 50 for both the page size and the
                   // entry limit. With the flag false, no refresh field is sent at all.
                   return c.doSearch("a b", "/loc", Opt(), Opt(), Opt(), Opt(), Opt(), Opt(), Opt(), {}, 0, Opt(),
                                     Opt(), false, records, meta);
               },
               "/core/dosearch",
               "searchstring=a%20b&searchloc=%2Floc&minsize=0&maxsize=0&modifiedstart=&modifiedend=&searchscope=1"
               "&searchresulttype=&searchattr_total=0&start=0&size=50&maxsearchentries=50",
               "doSearchNot authenticated."},
              "entry", true),
            R({"doSearch scope 3",
               [&](QSConnector& c) {
                   // The counterpart with values set. In scope 3 the search string goes out empty
                   // although "a b" was passed. The attributes follow in key order, a before b,
                   // and searchattr_total is 5 although there are two of them, so it is not
                   // counted from the list.
                   return c.doSearch("a b", "/loc", std::string("10"), std::string("20"),
                                     std::string("2020-01-01 00:00:00"), Opt(), std::string("3"), std::string("5"),
                                     std::string("1"), {{"b", "x y"}, {"a", "1"}}, 5, std::string("10"),
                                     std::string("100"), true, records, meta);
               },
               "/core/dosearch",
               "searchstring=&searchloc=%2Floc&minsize=10&maxsize=20&modifiedstart=2020-01-01%2000%3A00%3A00"
               "&modifiedend=&searchscope=3&searchresulttype=1&a=1&b=x%20y&searchattr_total=5&start=5&size=10"
               "&maxsearchentries=100&refresh=1",
               "doSearchNot authenticated."},
              "entry", true),
            R({"getDrmAccess", [&](QSConnector& c) { return c.getDrmAccess("fullpath=/a b&x=1", records); },
               "/core/drmaccess", "fullpath=/a b&x=1", "", "", nullptr, nullptr, nullptr, "", "HTTP/1.0"},
              "drm", false),
            T(R({"getAvailableMetadataSets",
                 [&](QSConnector& c) { return c.getAvailableMetadataSets("/p q", meta, records, err); },
                 "/core/getavailablemetadatasets", "fullpath=%2Fp%20q", "Not authenticated. Cannot get metadata sets"},
                "metadataset", true),
              "Failed: No Authentication to get metadata sets"),
            T(R({"getAssociatedMetadataSets",
                 [&](QSConnector& c) { return c.getAssociatedMetadataSets("/p", meta, records, err); },
                 "/core/getmetadatavalues", "fullpath=%2Fp", "Not authenticated. Cannot get associated metadata sets"},
                "metadatasetvalue", true),
              "Failed: No Authentication to get associated metadata sets"),
            T(R({"getMetadatasetsForSearch",
                 [&](QSConnector& c) { return c.getMetadatasetsForSearch("/p", meta, records, err); },
                 "/core/getmetadatasetsforsearch", "fullpath=%2Fp",
                 "Not authenticated. Cannot get associated metadata sets for search"},
                "metadataset", true),
              "Failed: No Authentication to get associated metadata sets for search"),
            T({"addMetaDatasetToFileObject",
               [&](QSConnector& c) { return c.addMetaDatasetToFileObject("/p", "set 1&", err); },
               "/core/addsettofileobject", "fullpath=%2Fp&setid=set 1&", "Not authenticated. Cannot add metadata set"},
              "Failed: No Authentication to add metadata set"),
            T({"removeMetaDatasetFromFileObject",
               [&](QSConnector& c) { return c.removeMetaDatasetFromFileObject("/p", "s1", err); },
               "/core/removesetfromfileobject", "fullpath=%2Fp&setid=s1", "Not authenticated. Cannot remove metadata set"},
              "Failed: No Authentication to remove metadata set"),
            T({"saveMetaDataAttributeValues",
               [&](QSConnector& c) {
                   // Passed with size first, but expected with colour first: the attributes go out
                   // in the order of their names.
                   return c.saveMetaDataAttributeValues("/p", "s1", 2, {{"size", "10"}, {"colour", "red"}}, err);
               },
               "/core/saveattributevalues", "fullpath=%2Fp&setid=s1&colour=red&size=10&attributes_total=2",
               "Not authenticated. Cannot save metadata set"},
              "Failed: No Authentication to save metadata set"),
            T({"sendEmail",
               [&](QSConnector& c) { return c.sendEmail("me@x", "you@y", "hi & bye", "Sub j", "u1", "0", "r@z", err); },
               "/core/sendemail",
               "from=me@x&toemailid=you@y&message=hi & bye&subject=Sub j&userid=u1&publicshare=0&replyto=r@z",
               "Not authenticated. Cannot send email"},
              "Failed: No Authentication to send email"),
            T({"sendShareToEmail",
               [&](QSConnector& c) {
                   // The body carries the nine values in the order of the arguments, from the
                   // sender to the user id, which makes a swapped pair easy to spot.
                   return c.sendShareToEmail("me@x", "you@y", "S n", "/loc", "http://u/1", "m+", "1", "r@z", "u1", err);
               },
               "/core/sendsharetoemail",
               "from=me@x&toemailid=you@y&sharename=S n&sharelocation=/loc&url=http://u/1&message=m+&publicshare=1"
               "&replyto=r@z&userid=u1",
               "sendShareToEmailNot authenticated. Cannot send email"},
              "Failed: No Authentication to send email"),
            T({"createProfileOnInvite", [&](QSConnector& c) { return c.createProfileOnInvite("a+b@c", err, "s1"); },
               "/core/createprofileoninvite", "email=a%2Bb%40c&shareid=s1",
               "Not authenticated. Cannot send request for creating user profile"},
              "Failed: No Authentication to send request for creating user profile"),
            T(R({"getVersions", [&](QSConnector& c) { return c.getVersions("/f", "a b.txt", meta, records, err); },
                 "/core/getversions", "filepath=%2Ff&filename=a%20b.txt", "Not authenticated. Cannot get file versions"},
                "version", true),
              "Failed: No Authentication to get file versions"),
            T({"deleteVersion", [&](QSConnector& c) { return c.deleteVersion("/f", "a.txt", "v1&x=2", err); },
               "/core/deleteversion", "filepath=%2Ff&filename=a.txt&fileid=v1&x=2",
               "Not authenticated. Cannot delete file version"},
              "Failed: No Authentication to delete file version"),
            T({"downloadVersionedFile",
               [&, file](QSConnector& c) { return c.downloadVersionedFile("/f", "a.txt", "v1", file, err); },
               "/core/downloadversionedfile", "filepath=%2Ff&filename=a.txt&fileid=v1",
               "Not authenticated. Cannot download file version"},
              "Failed: No Authentication to download file version"),
            T({"makeFileVersionLive", [&](QSConnector& c) { return c.makeFileVersionLive("/f", "a.txt", "v 2", err); },
               "/core/makeversionlive", "filepath=%2Ff&filename=a.txt&fileid=v 2",
               "Not authenticated. Cannot make file version live"},
              "Failed: No Authentication to make file version live"),
        };
        return rows;
    }

    // The first two are written by the calls, the other two hold what resetOutputs() put there.
    // Rows keep the addresses of records and meta, so these must stay members and not become
    // locals of a test.
    RecordList records, meta, keptRecords, keptMeta;
    std::string raw, err;
    // Gives the download row a place to write to that belongs to this test alone.
    FerryTest::TempDir dir;
};

} // namespace

TEST_F(QSConnectorExtension, WireTable)
{
    for (const Row& row : table())
    {
        // A new login for each row. Its own requests are not in the record, which is why exactly
        // one request is expected below.
        auto connector = loggedIn();
        // Taken from the session itself, since the value differs from login to login.
        const std::string cookie = "ferrysid=" + connector->getCookies().at(0).getValue();
        // The result is ignored: whether the server can serve these made-up ids does not matter
        // here, only what was sent.
        row.call(*connector);
        const auto sent = requests();
        // Stops the test before entry 0 is read from an empty list.
        ASSERT_EQ(1u, sent.size()) << row.name;
        const auto& r = sent[0];
        EXPECT_EQ("POST", r.method) << row.name;
        EXPECT_EQ(row.endpoint, r.target) << row.name;
        EXPECT_EQ(row.version, r.version) << row.name;
        EXPECT_EQ(row.body, r.body) << row.name;
        EXPECT_EQ(CLIENT, r.header("User-Agent")) << row.name;
        EXPECT_EQ(deviceInfo(true), r.header("Device-Info")) << row.name;
        EXPECT_EQ(cookie, r.header("Cookie")) << row.name;
        EXPECT_EQ("application/x-www-form-urlencoded", r.header("Content-Type")) << row.name;
        // Derived from the expected body and not from the received one, so a header that disagrees
        // with the table fails as well.
        EXPECT_EQ(std::to_string(row.body.size()), r.header("Content-Length")) << row.name;
        // The request must not offer the server a compressed answer.
        EXPECT_FALSE(r.hasHeader("Accept-Encoding")) << row.name;
    }
}

TEST_F(QSConnectorExtension, NothingIsSentWithoutLogin)
{
    auto connector = makeConnector();
    // Captures from after construction; the loop also clears it for each row, so that exactly one
    // line can be demanded per call.
    FerryTest::LogCapture log({"root"});
    for (const Row& row : table())
    {
        resetOutputs();
        server.recorder().clear();
        log.clear();
        const bool drm = row.name == "getDrmAccess";
        const bool result = row.call(*connector);
        if (drm)
        {
            // The document-rights request makes no login test: it goes out and
            // reads the server's refusal like any answer.
            EXPECT_TRUE(result);
            EXPECT_EQ(1u, server.recorder().count());
            // Skips the checks below, which would fail here: a request was sent, its answer may
            // fill the records, and the row has no line for a missing login.
            continue;
        }
        EXPECT_FALSE(result) << row.name;
        EXPECT_EQ(0u, server.recorder().count()) << row.name;
        EXPECT_TRUE(outputsUnchanged()) << row.name;
        // Timed requests replace the marker with their own text; for the others the marker has to
        // survive.
        EXPECT_EQ(row.noLoginError.empty() ? "kept error" : row.noLoginError, err) << row.name;
        const auto lines = log.lines();
        // One line and no more, so a request traced before the login test would fail here. It also
        // guards the access to entry 0.
        ASSERT_EQ(1u, lines.size()) << row.name;
        EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[0].priority) << row.name;
        EXPECT_EQ(row.notLoggedIn, lines[0].text) << row.name;
    }
    // The download must not create its target file before it knows that there is a login.
    EXPECT_FALSE(Poco::File(dir / "version.bin").exists());
}

TEST_F(QSConnectorExtension, AnswerThatIsNotXmlChangesNothing)
{
    auto connector = loggedIn();
    for (const Row& row : table())
    {
        // Raw rows accept whatever arrives, and rows without a record element leave nothing in the
        // lists, so neither belongs in this test.
        if (row.record.empty())
            continue;
        resetOutputs();
        // The outer element is never closed, so parsing fails. Status 200 makes sure that the
        // content and not the status causes the failure.
        answerOnce(row.endpoint, "<html><body>Proxy error</body>", 200);
        EXPECT_FALSE(row.call(*connector)) << row.name;
        EXPECT_TRUE(outputsUnchanged()) << row.name;
        // An empty body is no XML document either and has to be treated in the same way, not as an
        // answer with zero records.
        answerOnce(row.endpoint, "", 200);
        EXPECT_FALSE(row.call(*connector)) << row.name;
        EXPECT_TRUE(outputsUnchanged()) << row.name;
    }
}

TEST_F(QSConnectorExtension, XmlAnswerWithServerErrorStatusIsParsed)
{
    auto connector = loggedIn();
    for (const Row& row : table())
    {
        if (!row.records)
            continue;
        resetOutputs();
        // Three records, of which the one named "other" stands between the two wanted ones. Two
        // results in the right order show that records are picked by element name and not by
        // position.
        const std::string xml = XmlAnswer("answer")
                                    .meta({{"total", "2"}})
                                    .record(row.record, {{"k", "1"}, {"k", "one"}})
                                    .record("other", {{"k", "x"}})
                                    .record(row.record, {{"k", "2"}})
                                    .str();
        // Status 500 does not count against the answer: a body that parses is used.
        answerOnce(row.endpoint, xml, 500);
        ASSERT_TRUE(row.call(*connector)) << row.name;
        // Has to end the test on a wrong count, since both entries are read next.
        ASSERT_EQ(2u, records.size()) << row.name;
        EXPECT_EQ("one", (*records[0])["k"]) << row.name;   // a later child of the same name wins
        EXPECT_EQ("2", (*records[1])["k"]) << row.name;
        if (row.meta)
        {
            ASSERT_EQ(1u, meta.size()) << row.name;
            EXPECT_EQ("2", (*meta[0])["total"]) << row.name;
        }
        else
        {
            // The answer did contain meta data, but a call without a place for it must leave the
            // fixture's list alone.
            EXPECT_EQ(keptMeta, meta) << row.name;
        }
        // A well-formed answer without records empties the lists.
        answerOnce(row.endpoint, XmlAnswer("answer").str(), 200);
        // The outputs are not reset in between: the lists still hold the first answer, so being
        // empty afterwards proves that they were cleared.
        ASSERT_TRUE(row.call(*connector)) << row.name;
        EXPECT_TRUE(records.empty()) << row.name;
        if (row.meta)
        {
            EXPECT_TRUE(meta.empty()) << row.name;
        }
    }
}

TEST_F(QSConnectorExtension, RawAnswersAreKeptWhateverTheyHold)
{
    auto connector = loggedIn();
    for (const Row& row : table())
    {
        if (!row.raw)
            continue;
        // Neither the status 404 nor the HTML makes the call fail; the caller gets the text and
        // has to judge it.
        answerOnce(row.endpoint, "<html>Not found</html>", 404);
        ASSERT_TRUE(row.call(*connector)) << row.name;
        EXPECT_EQ("<html>Not found</html>", raw) << row.name;
        // For a raw row an empty answer is a success that replaces the text of the previous one,
        // while a row that parses XML fails on it.
        answerOnce(row.endpoint, "", 200);
        ASSERT_TRUE(row.call(*connector)) << row.name;
        EXPECT_EQ("", raw) << row.name;
    }
}

TEST_F(QSConnectorExtension, ExceptionLeavesOutputsAndNamesTheRequest)
{
    auto connector = loggedIn();
    FerryTest::LogCapture log({"root"});
    for (const Row& row : table())
    {
        resetOutputs();
        // Needed because the search below takes the last error line it finds: without it, a row
        // that logs none could pass on an older line.
        log.clear();
        server.addFault(FerryTest::Fault::drop(row.endpoint));
        EXPECT_FALSE(row.call(*connector)) << row.name;
        EXPECT_TRUE(outputsUnchanged()) << row.name;
        // Stays empty if no error is logged. The search for the prefix then finds nothing, which
        // is not position 0, and the check fails as it should.
        std::string errorLine;
        for (const auto& line : log.lines())
            if (line.priority == Poco::Message::PRIO_ERROR)
                errorLine = line.text;
        // "doSearch scope 3" is cut at its first blank, giving "doSearch", so the line must begin
        // with "doSearchNo message received". A name without a blank is used whole, and
        // getDrmAccess logs no name.
        const std::string prefix = row.name == "getDrmAccess" ? "" : row.name.substr(0, row.name.find(' '));
        EXPECT_EQ(0u, errorLine.find(prefix + "No message received")) << row.name << ": " << errorLine;
    }
}

TEST_F(QSConnectorExtension, ProxyFromTheSettings)
{
    // The test server plays the proxy: requests arrive in absolute form.
    const std::string origin = "http://127.0.0.1:1";
    // This address is not the test server's, so a request can reach the recorder only by way of
    // the proxy settings.
    config()["url"] = origin;
    config()["httpproxyhost"] = "127.0.0.1";
    config()["httpproxyport"] = std::to_string(server.port());
    struct Case
    {
        std::string user, password;
        std::string authorization;
    };
    // Credentials are sent only when both user and password are set; either one alone gives no
    // header. "bob:s3" in Base64 is Ym9iOnMz.
    const Case cases[] = {{"", "", ""}, {"bob", "", ""}, {"", "s3", ""}, {"bob", "s3", "Basic Ym9iOnMz"}};
    for (const Case& c : cases)
    {
        config()["httpproxyuser"] = c.user;
        config()["httpproxypassword"] = c.password;
        // Built after the settings were changed, once for each case. The cookie passed in is
        // enough to count as logged in, so no login request has to go through the proxy first.
        QSConnector connector(settings, false, CLIENT, {Poco::Net::HTTPCookie("s", "1")});
        for (const Row& row : table())
        {
            server.recorder().clear();
            // Only the request matters here; the result is not looked at.
            row.call(connector);
            const auto sent = requests();
            ASSERT_EQ(1u, sent.size()) << row.name;
            EXPECT_EQ(origin + row.endpoint, sent[0].target) << row.name;
            EXPECT_EQ(c.authorization, sent[0].header("Proxy-Authorization")) << row.name << " " << c.user;
        }
    }
    // Without a port the host alone sets no proxy: the unreachable origin is asked directly.
    config().erase("httpproxyport");
    QSConnector direct(settings, false, CLIENT, {Poco::Net::HTTPCookie("s", "1")});
    server.recorder().clear();
    RecordList shares;
    EXPECT_FALSE(direct.getShares(shares));
    // The failure alone would not prove much; the empty record shows that the test server was not
    // used as a proxy.
    EXPECT_EQ(0u, server.recorder().count());
}

TEST_F(QSConnectorExtension, AddressPathIsLoggedButNotSent)
{
    // Written with an upper-case scheme and a path of its own, so the log shows whether the
    // address is kept as configured.
    const std::string address = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/base";
    // Logs in at the plain address first. The second connector takes over its cookies, so it
    // counts as logged in and sends nothing but the request under test.
    auto connector = loggedIn();
    config()["url"] = address;
    QSConnector moved(settings, false, CLIENT, connector->getCookies());
    FerryTest::LogCapture log({"root"});
    RecordList shares;
    ASSERT_TRUE(moved.getShareForId("s1", shares));
    ASSERT_EQ(1u, requests().size());
    // The "/base" of the address is missing from the target, while the log line checked below
    // still has it.
    EXPECT_EQ("/core/getshareforid", requests()[0].target);
    EXPECT_EQ(1, log.count(address + "/core/getshareforid shareid=s1"));
}
