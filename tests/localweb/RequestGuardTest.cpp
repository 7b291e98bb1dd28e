// The guard in front of every route: a web page that the user happens to
// open may not reach the service through the browser (wrong Host after DNS
// rebinding, cross-site marks, a foreign Origin), while companions that are
// plain local programs keep working; local paths outside the sync folder are
// refused.
#include <gtest/gtest.h>
#include "localweb/CoreRequestHandler.h"
#include "localweb/LocalWebFixture.h"
#include "localweb/RequestGuard.h"

using namespace FerryTest;
using Varmel::Sync::RequestGuard;

namespace {

// Sends requests with chosen Host, Origin, Referer and Sec-Fetch-Site headers to a running service
// and compares status and body with tables of cases. Refusals are also checked from behind: the
// events, launches and controller counters that a handler would leave must stay untouched. The
// web-edit test first starts the service with a handler and a server origin of its own, because
// that route also admits the server's pages. The last test calls the origin parser directly,
// without any request. The refusal text says 404 while its status is 403, so the tests compare the
// two separately.
const std::string FORBIDDEN = "404 Sorry, Forbidden";

class RequestGuardTest : public LocalWebFixture
{
protected:
    // Asks the current service on each call, so a table that uses the port has to be built after
    // installWebEdit() has called startService().
    std::string port() const { return std::to_string(service->port()); }

    // An answer that can only come from the web-edit handler itself.
    void installWebEdit()
    {
        auto options = baseOptions();
        // Each call makes a new handler and keeps no pointer to it, so ownership passes to the
        // caller.
        options.webEdit = [](const Varmel::Sync::WebServiceContextPtr&) -> Poco::Net::HTTPRequestHandler* {
            struct Edit : Poco::Net::HTTPRequestHandler
            {
                void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
                {
                    Varmel::Sync::CoreRequestHandler::sendAnswer(response, Poco::Net::HTTPResponse::HTTP_OK,
                                                                 "text/html", "edit");
                }
            };
            return new Edit;
        };
        options.serverOrigin = [] { return std::string("https://files.example:8443/ui/"); };
        startService(options);
    }
};

} // namespace

TEST_F(RequestGuardTest, BrowserMarksAndHostDecide)
{
    const struct
    {
        const char* name;
        Headers headers;
        // True leaves the Host header to get(). Rows that bring their own Host, or want none at
        // all, pass false.
        bool withHost;
        int status;
    } cases[] = {
        {"plain program", {}, true, 200},
        {"no Host at all", {}, false, 200},
        {"localhost", {{"Host", "localhost:" + port()}}, false, 200},
        {"host in capitals", {{"Host", "LocalHost:" + port()}}, false, 200},
        {"rebound name", {{"Host", "evil.example:" + port()}}, false, 403},
        {"other port", {{"Host", "127.0.0.1:1"}}, false, 403},
        {"no port", {{"Host", "127.0.0.1"}}, false, 403},
        {"same origin fetch", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:" + port()}}, true, 200},
        {"typed by the user", {{"Sec-Fetch-Site", "none"}}, true, 200},
        {"localhost origin", {{"Origin", "http://localhost:" + port()}}, true, 200},
        {"cross site", {{"Sec-Fetch-Site", "cross-site"}}, true, 403},
        {"cross site, capitals", {{"Sec-Fetch-Site", "Cross-Site"}}, true, 403},
        {"foreign origin", {{"Origin", "http://evil.example"}}, true, 403},
        {"opaque origin", {{"Origin", "null"}}, true, 403},
        {"loopback origin on another port", {{"Origin", "http://127.0.0.1:1"}}, true, 403},
        {"loopback origin over https", {{"Origin", "https://127.0.0.1:" + port()}}, true, 403},
        {"the server's origin", {{"Origin", "https://files.example"}}, true, 403},
        {"own page as referer", {{"Referer", "http://127.0.0.1:" + port() + "/status"}}, true, 200},
        {"foreign referer", {{"Referer", "http://evil.example/page"}}, true, 403},
        {"referer on another loopback port", {{"Referer", "http://127.0.0.1:1/page"}}, true, 403},
        {"referer that is no address", {{"Referer", "page"}}, true, 403},
        {"page on another port of this host", {{"Sec-Fetch-Site", "same-site"}}, true, 403},
        {"unknown fetch mark", {{"Sec-Fetch-Site", "elsewhere"}}, true, 403},
    };
    for (const auto& c : cases)
    {
        // This route is used because an accepted request leaves a trace that can be counted
        // afterwards in fsChangeChecks.
        const Answer answer = get("/syncnow", c.headers, c.withHost);
        EXPECT_EQ(c.status, answer.status) << c.name;
        if (c.status == 403)
        {
            EXPECT_EQ(FORBIDDEN, answer.body) << c.name;
        }
    }
    // Only the accepted requests reached the controller.
    EXPECT_EQ(8, controller.fsChangeChecks.load());
}

// The guard decides before the dispatch does: "/", "/nothing" and "/share" answer 404 to an
// accepted request, but with the cross-site mark they give 403 like the real routes.
TEST_F(RequestGuardTest, EveryRouteIsGuarded)
{
    // The file exists inside the sync folder, so for the routes that take a local path the 403
    // cannot be blamed on a bad path.
    controller.dir.write("Ferry/My Files/a.txt", "x");
    const std::string path = encoded(root() + "/My Files/a.txt");
    const std::string targets[] = {
        "/status", "/share", "/getoverlaystatus?path=" + path, "/getsharelink?path=" + path,
        "/viewwebfile?path=" + path, "/webedit?path=%2Fa", "/syncnow", "/lock?path=" + path,
        "/unlock?path=" + path, "/filebrowser", "/filechanged", "/resolveconflict?path=" + path,
        "/showui", "/properties?path=" + path, "/excon?seed=1", "/getsharedlink?path=" + path,
        "/ssologin?cookie=1", "/", "/nothing",
    };
    for (const std::string& target : targets)
    {
        const Answer answer = get(target, {{"Sec-Fetch-Site", "cross-site"}});
        EXPECT_EQ(403, answer.status) << target;
        EXPECT_EQ(FORBIDDEN, answer.body) << target;
    }
    // The status alone would not show that a handler was stopped before it acted; the absence of
    // events, launches and controller calls does.
    EXPECT_TRUE(events.events().empty());
    EXPECT_TRUE(launched().empty());
    EXPECT_EQ(0, controller.fsChangeChecks.load() + controller.fileChanges.load());
}

// With a cross-site or same-site mark the request needs an Origin or Referer that names the
// server's origin. A foreign Origin is not outweighed by a Referer from the server, and a wrong
// Host is refused even when the Origin is right.
TEST_F(RequestGuardTest, WebEditMayComeFromTheServer)
{
    // Has to come before the table, whose "rebound name" row reads the port of the service started
    // here.
    installWebEdit();
    const struct
    {
        const char* name;
        Headers headers;
        int status;
    } cases[] = {
        {"plain program", {}, 200},
        {"navigation from the server's page",
         {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://files.example:8443/ui/core/index.html"}}, 200},
        {"request from the server's page",
         {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://FILES.example:8443"}}, 200},
        {"cross site without a source", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"navigation from another page",
         {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://evil.example/page"}}, 403},
        {"server host on another port", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://files.example"}}, 403},
        {"server host without tls", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://files.example:8443"}}, 403},
        {"foreign origin", {{"Origin", "https://evil.example"}}, 403},
        {"referer from the server, origin foreign",
         {{"Origin", "https://evil.example"}, {"Referer", "https://files.example:8443/"}}, 403},
        {"rebound name", {{"Host", "evil.example:" + port()}, {"Origin", "https://files.example:8443"}}, 403},
        {"referer from another page", {{"Referer", "https://evil.example/page"}}, 403},
        {"referer from the server's page", {{"Referer", "https://files.example:8443/ui/"}}, 200},
        {"same site from another loopback port",
         {{"Sec-Fetch-Site", "same-site"}, {"Referer", "http://127.0.0.1:1/page"}}, 403},
        {"same site without a source", {{"Sec-Fetch-Site", "same-site"}}, 403},
        {"same site from the server's page",
         {{"Sec-Fetch-Site", "same-site"}, {"Referer", "https://files.example:8443/ui/"}}, 200},
    };
    for (const auto& c : cases)
    {
        Headers headers = c.headers;
        // Only the first header is looked at, so a row with its own Host must list it first. The
        // empty test comes first because front() on an empty list is undefined.
        const bool ownHost = headers.empty() || headers.front().first != "Host";
        const Answer answer = get("/webedit?path=%2Fann%2Fa.txt", headers, ownHost);
        EXPECT_EQ(c.status, answer.status) << c.name;
        EXPECT_EQ(c.status == 200 ? "edit" : FORBIDDEN, answer.body) << c.name;
    }
    // Only the web-edit request is let in from the server's origin.
    EXPECT_EQ(403, get("/syncnow", {{"Origin", "https://files.example:8443"}}).status);
}

// The files named by the refused rows are created where that is possible, so a 403 comes from the
// path's position and not from a missing file.
TEST_F(RequestGuardTest, LocalPathsStayBelowTheSyncFolder)
{
    controller.setSetting("profile", "ann");
    controller.dir.write("Ferry/My Files/a.txt", "x");
    // Guards against a plain prefix comparison: ".../Ferry2/My Files/a.txt" begins with
    // ".../Ferry" but lies in another folder.
    controller.dir.write("Ferry2/My Files/a.txt", "x");
    controller.dir.write("outside.txt", "x");
    // The "climbing inside" row would resolve to the accepted file, yet it is refused: a ".." step
    // is not resolved first and then judged by where it ends.
    const struct
    {
        const char* name;
        std::string path;
        int status;
    } cases[] = {
        {"inside", root() + "/My Files/a.txt", 200},
        {"the sync folder itself", root(), 403},
        {"the sync folder with a separator", root() + "/", 403},
        {"a sibling whose name extends the root's", root() + "2/My Files/a.txt", 403},
        {"outside", controller.dir / "outside.txt", 403},
        {"climbing out", root() + "/My Files/../../outside.txt", 403},
        {"climbing inside", root() + "/My Files/../My Files/a.txt", 403},
        {"relative", "Ferry/My Files/a.txt", 403},
    };
    // Four routes times eight rows make 32 requests, of which one per route is accepted.
    const char* routes[] = {"/properties", "/getsharelink", "/resolveconflict", "/viewwebfile"};
    for (const char* route : routes)
        for (const auto& c : cases)
            EXPECT_EQ(c.status, get(std::string(route) + "?path=" + encoded(c.path)).status) << route << " " << c.name;
    // Only the one path inside was ever mapped to a server path.
    EXPECT_EQ(1, events.count(23));
    // Code 20 is posted by /getsharelink, 23 by /properties and 19 by /resolveconflict; each
    // stands at one because only the "inside" row got through.
    EXPECT_EQ(1, events.count(20));
    EXPECT_EQ(1, events.count(19));
    // The single launch belongs to /viewwebfile, which starts a browser.
    EXPECT_EQ(1u, launched().size());
}

// The result is scheme, host and port in lower case, with the path cut off, so that origins can be
// compared as plain strings.
TEST(RequestGuardOrigin, OriginOfAnAddress)
{
    EXPECT_EQ("https://files.example", RequestGuard::originOf("https://Files.Example/ui/"));
    EXPECT_EQ("https://files.example:8443", RequestGuard::originOf("HTTPS://files.example:8443"));
    // Port 80 is the default for http and is dropped, which makes the address equal to one written
    // without a port.
    EXPECT_EQ("http://files.example", RequestGuard::originOf("http://files.example:80/x"));
    // 443 is the default for https only, so under http it has to stay; dropping it would merge two
    // different origins.
    EXPECT_EQ("http://files.example:443", RequestGuard::originOf("http://files.example:443"));
    EXPECT_EQ("", RequestGuard::originOf("null"));
    EXPECT_EQ("", RequestGuard::originOf("/relative/path"));
    EXPECT_EQ("", RequestGuard::originOf(""));
}
