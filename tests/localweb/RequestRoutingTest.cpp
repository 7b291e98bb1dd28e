// Every route with its answer, the prefix rule of the dispatch and the
// not-found answer, as a companion on the loopback port sees them.
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "localweb/LocalWebFixture.h"
#include "support/LogCapture.h"

using namespace FerryTest;

namespace {

// Sends requests to the service and compares status, content type and body, then looks at what the
// handlers left in the controller's counters, the posted events and the log. The first two tests
// cover how a target finds its handler, by prefix and in the letter case received. The others
// follow a single route and check how its query is decoded and which event it posts. Counters,
// events and log run on through a whole test, so the numbers at its end are totals over the
// requests before them.
const std::string NOT_FOUND = "404 Sorry, Page Not Found!";
// Goes with status 403; the number in the text is not the status.
const std::string FORBIDDEN = "404 Sorry, Forbidden";

class RequestRouting : public LocalWebFixture
{
protected:
    // Captures both logs, because the tests look for a dispatch message and an exception message
    // without depending on which log carries them.
    RequestRouting() : log({"Sync", "root"}) {}

    // Inserts the folder without escaping, so it only fits a root free of XML special characters;
    // the escaping test spells out its own document.
    std::string statusDocument() const
    {
        return "<system><status><syncfolder>" + root() + "</syncfolder></status></system>";
    }
    // Takes a path relative to the sync folder and returns the absolute one, encoded for use as a
    // query value.
    std::string path(const std::string& relative) const { return encoded(root() + "/" + relative); }

    LogCapture log;
};

} // namespace

// "/statusbar" and "/status/more?x=1" reach the status page because a route matches as a prefix,
// while "/STATUS" fails because letter case counts. Routes that need a parameter answer 403
// without it, not 404.
TEST_F(RequestRouting, SimpleRoutesAnswerTheirDocuments)
{
    const struct
    {
        const char* target;
        int status;
        const char* contentType;
        std::string body;
    } cases[] = {
        {"/status", 200, "text/xml", statusDocument()},
        {"/status/more?x=1", 200, "text/xml", statusDocument()},
        {"/statusbar", 200, "text/xml", statusDocument()},
        {"/syncnow", 200, "text/xml", command("syncnow")},
        {"/filebrowser", 200, "text/xml", command("filebrowser")},
        {"/filechanged", 200, "text/xml", command("filechanged")},
        {"/showui", 200, "text/xml", command("showui")},
        {"/share", 404, "text/html", NOT_FOUND},
        {"/shared?path=x", 404, "text/html", NOT_FOUND},
        {"/", 404, "text/html", NOT_FOUND},
        {"/STATUS", 404, "text/html", NOT_FOUND},
        {"/nothing/here", 404, "text/html", NOT_FOUND},
        {"/webedit?path=%2Fann%2Fa.txt", 404, "text/html", NOT_FOUND},
        {"/properties", 403, "text/html", FORBIDDEN},
        {"/getsharelink", 403, "text/html", FORBIDDEN},
        {"/lock", 403, "text/html", FORBIDDEN},
        {"/unlock", 403, "text/html", FORBIDDEN},
        {"/resolveconflict", 403, "text/html", FORBIDDEN},
        {"/getsharedlink", 403, "text/html", FORBIDDEN},
        {"/viewwebfile", 403, "text/html", FORBIDDEN},
        {"/getoverlaystatus", 403, "text/html", FORBIDDEN},
        {"/excon", 403, "text/html", FORBIDDEN},
    };
    for (const auto& c : cases)
    {
        const Answer answer = get(c.target);
        // Ends the test at the first request without an answer, since the comparisons below would
        // have nothing to compare.
        ASSERT_TRUE(answer.answered) << c.target;
        EXPECT_EQ(c.status, answer.status) << c.target;
        EXPECT_EQ(c.contentType, answer.contentType()) << c.target;
        EXPECT_EQ(c.body, answer.body) << c.target;
        // Nothing declares a length; the answer ends with the connection.
        EXPECT_EQ(0u, answer.headers.count("content-length")) << c.target;
    }
    // Each of these effects occurs once over the 22 rows, which shows that no other target ran the
    // same handler through a prefix match.
    EXPECT_EQ(1, controller.fsChangeChecks.load());
    EXPECT_EQ(1, controller.offlineRuns.load());
    EXPECT_EQ(1, controller.fileChanges.load());
    EXPECT_EQ(1, events.count(9));
    EXPECT_EQ(1, events.count(22));
    EXPECT_EQ(1, log.count("URL Handler not found for /nothing/here"));
    EXPECT_EQ(1, log.count("URL Handler not found for /STATUS"));
    // "/share" gives the same not-found answer as an unknown path, but without the log line for a
    // missing handler.
    EXPECT_EQ(0, log.count("URL Handler not found for /share"));
}

TEST_F(RequestRouting, TargetIsMatchedAsReceived)
{
    // The absolute form names the status page but is not a route.
    EXPECT_EQ(404, get("http://" + host() + "/status").status);
    // A target that is no URI is not found, and not logged.
    const Answer bad = get("/status%zz");
    // The target begins with "/status", yet the prefix does not help it: "%zz" is not a valid
    // escape, and that is decided before any route is matched.
    EXPECT_EQ(404, bad.status);
    EXPECT_EQ(NOT_FOUND, bad.body);
    EXPECT_EQ(0, log.count("URL Handler not found for /status%zz"));
    // Any method is served alike.
    const Answer post = rawRequest(service->port(), "POST /syncnow HTTP/1.1\r\nHost: " + host() +
                                                        "\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(command("syncnow"), post.body);
    // "/getsharelink" and "/getsharedlink" are different handlers.
    Poco::File(root() + "/My Files/Docs").createDirectories();
    EXPECT_EQ("<sharelink><share><url></url></share></sharelink>",
              get("/getsharelink?path=" + path("My Files/Docs")).body);
    // Code 20 comes from /getsharelink; /getsharedlink posts 5 and 4 instead, so this shows which
    // of the two handlers ran.
    EXPECT_EQ(1, events.count(20));
}

TEST_F(RequestRouting, StatusEscapesTheSyncFolder)
{
    // Changed while the service is already running, so the handler has to read the folder at each
    // request. The folder is not created here either; its name is enough.
    controller.syncFolder = controller.dir / "A&B <sync>";
    EXPECT_EQ("<system><status><syncfolder>" + controller.dir.path() +
                  "/A&amp;B &lt;sync&gt;</syncfolder></status></system>",
              get("/status").body);
}

TEST_F(RequestRouting, PropertiesPostTheServerPath)
{
    // The profile supplies the first part of the server path: "My Files/Docs/a.txt" becomes
    // "/ann/Docs/a.txt".
    controller.setSetting("profile", "ann");
    EXPECT_EQ(command("properties"), get("/properties?path=" + path("My Files/Docs/a.txt")).body);
    // Parameter names match in any letter case; an untranslatable path posts
    // an empty server path.
    EXPECT_EQ(command("properties"), get("/properties?PATH=" + path("Elsewhere/b.txt")).body);
    const auto posted = events.events();
    // Stops here on a wrong count, because the lines below index the list.
    ASSERT_EQ(2u, posted.size());
    EXPECT_EQ(23, posted[0].code);
    EXPECT_EQ("/ann/Docs/a.txt", posted[0].message);
    EXPECT_EQ(1, posted[0].level);
    EXPECT_FALSE(posted[0].flag);
    // "Elsewhere" is not under "My Files" and so has no server path, yet the request was answered
    // like the first one.
    EXPECT_EQ("", posted[1].message);
}

// The answer's URL stays empty in both cases; the server path reaches the interface through event
// 20, whose level is 1 for a folder and 0 for a file.
TEST_F(RequestRouting, ShareLinkTellsFolderFromFile)
{
    controller.setSetting("profile", "ann");
    // Both items must exist on disk, because a missing path is refused before it is mapped.
    Poco::File(root() + "/My Files/Docs").createDirectories();
    controller.dir.write("Ferry/My Files/Docs/a.txt", "x");
    const std::string empty = "<sharelink><share><url></url></share></sharelink>";
    EXPECT_EQ(empty, get("/getsharelink?path=" + path("My Files/Docs")).body);
    EXPECT_EQ(empty, get("/getsharelink?path=" + path("My Files/Docs/a.txt")).body);
    // A path that is not there fails before anything else.
    const Answer missing = get("/getsharelink?path=" + path("My Files/none.txt"));
    EXPECT_EQ(403, missing.status);
    EXPECT_EQ(FORBIDDEN, missing.body);
    const auto posted = events.events();
    // Three requests but two events: the refused one posted nothing.
    ASSERT_EQ(2u, posted.size());
    EXPECT_EQ(20, posted[0].code);
    EXPECT_EQ("/ann/Docs", posted[0].message);
    EXPECT_EQ(1, posted[0].level);
    EXPECT_EQ("/ann/Docs/a.txt", posted[1].message);
    EXPECT_EQ(0, posted[1].level);
}

TEST_F(RequestRouting, SingleSignOnCookieGoesToTheInterfaceOnly)
{
    // The "&" inside the value must travel as %26, or it would end the parameter; after decoding,
    // the cookie reads "sid=abc&x".
    const Answer answer = get("/ssologin?cookie=sid%3Dabc%26x");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("text/plain", answer.contentType());
    // A fixed text that does not repeat the cookie to the caller.
    EXPECT_EQ("SSO Login cookie received", answer.body);
    EXPECT_TRUE(events.contains(24, "sid=abc&x"));

    // Without a cookie the request is logged and not answered.
    const Answer none = get("/ssologin");
    EXPECT_NE(200, none.status);
    EXPECT_TRUE(log.contains("Caught Poco::Exception : "));
    // Still the one event of the first request; the failed one stopped before posting.
    EXPECT_EQ(1, events.count(24));
}
