// Search and the document-rights request against the server's tree.
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::LogCapture;
using Quellstor::QSConnector;

namespace {

// The fixture fills the account with four entries whose names contain "report", three under Docs
// and one under Other, and keeps the result lists as members. The tests search this tree through
// one helper and compare names, totals and log lines, then ask for document rights with and
// without a login. Each call writes into the same lists, so a check must come before the next
// call.
class QSConnectorSearch : public FerryTest::ConnectorServerFixture
{
protected:
    using Opt = QSConnector::OptionalText;

    QSConnectorSearch()
    {
        // The contents do not contain "report", so the hits below come from the names.
        server.putFile(USER, root + "/Docs/report 2020.txt", std::string(10, 'a'));
        server.putFile(USER, root + "/Docs/Report.pdf", std::string(1000, 'b'));
        server.makeFolder(USER, root + "/Docs/reports");
        server.putFile(USER, root + "/Other/report.txt", "c");
    }

    // Fills the arguments the tests do not vary with empty options. The attribute count is taken
    // from the map, so the two cannot disagree.
    bool search(QSConnector& c, const std::string& text, const std::string& location, const Opt& scope,
                const Opt& start, const Opt& kind, std::map<std::string, std::string> attributes = {},
                const Opt& pageSize = Opt())
    {
        return c.doSearch(text, location, Opt(), Opt(), Opt(), Opt(), scope, start, kind, attributes,
                          static_cast<int>(attributes.size()), pageSize, Opt(), false, entries, meta);
    }

    // Keeps the order of the answer, which the tests compare too.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const RecordPtr& entry : entries) out.push_back((*entry)["name"]);
        return out;
    }

    const std::string root = std::string("/") + USER;
    RecordList entries, meta;
};

} // namespace

TEST_F(QSConnectorSearch, FindsByTextKindPageAndAttributes)
{
    auto c = loggedIn();
    LogCapture log({"root"});
    ASSERT_TRUE(search(*c, "report", root + "/Docs", Opt(), Opt(), Opt()));
    // The search ignores case and finds the folder as well as the files.
    EXPECT_EQ((std::vector<std::string>{"Report.pdf", "report 2020.txt", "reports"}), names());
    EXPECT_EQ("3", (*meta.at(0))["total"]);
    EXPECT_EQ(1, log.count("3 entries received for saerchstring: report"));

    ASSERT_TRUE(search(*c, "report", root + "/Docs", Opt(), Opt(), std::string("1")));
    EXPECT_EQ(2u, entries.size());
    ASSERT_TRUE(search(*c, "report", root, Opt(), std::string("1"), Opt(), {}, std::string("2")));
    // Four entries match under the root. Start 1 with page size 2 skips the first and returns the
    // second and third, so the start counts from zero.
    EXPECT_EQ((std::vector<std::string>{"report 2020.txt", "reports"}), names());
    // The total counts the matches, not the two entries on this page.
    EXPECT_EQ("4", (*meta.at(0))["total"]);

    // Scope 3 sends no text and searches by attribute values; the log still names the text.
    server.withAccount(USER, [&](FerryTest::Account& a) {
        // Attaches the value directly in the server's state, without a connector call.
        a.extras.attachedSets[root + "/Docs/Report.pdf"]["s1"] = {{"colour", "dark red"}};
    });
    log.clear();
    ASSERT_TRUE(search(*c, "nothing like it", root, std::string("3"), Opt(), Opt(), {{"colour", "dark red"}}));
    EXPECT_EQ((std::vector<std::string>{"Report.pdf"}), names());
    EXPECT_EQ(1, log.count("1 entries received for saerchstring: nothing like it"));

    ASSERT_TRUE(search(*c, "absent", root, Opt(), Opt(), Opt()));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(1, log.count("0 entries received for saerchstring: absent"));
}

TEST_F(QSConnectorSearch, DocumentRightsGoOutWithoutLoginTest)
{
    auto c = loggedIn();
    RecordList rights;
    LogCapture log({"root"});
    // The caller builds the body itself, with one fullpath field per document. The records come
    // back in the same order.
    ASSERT_TRUE(c->getDrmAccess("fullpath=" + root + "/Other/report.txt&fullpath=/nowhere", rights));
    ASSERT_EQ(2u, rights.size());
    EXPECT_EQ("1", (*rights[0])["allowview"]);
    // An unknown path gets a record that denies viewing, so positions still line up with the paths
    // asked for.
    EXPECT_EQ("0", (*rights[1])["allowview"]);
    // The configured address and the endpoint, then the status; the body stays out of the log.
    const auto lines = log.texts();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(server.url() + "/core/drmaccess", lines[0]);
    EXPECT_EQ("200 OK", lines[1]);

    // Logged out it still asks; the server's refusal holds no "drm" record.
    auto out = makeConnector();
    server.recorder().clear();
    // True means here that an answer was read, not that access was granted. The two earlier
    // records are gone from the list.
    ASSERT_TRUE(out->getDrmAccess("fullpath=/x", rights));
    EXPECT_TRUE(rights.empty());
    ASSERT_EQ(1u, requests().size());
    EXPECT_EQ("HTTP/1.0", requests()[0].version);
}
