// Bytes on the wire: path, method, version, body and headers of every kind of
// request, the refusal to send without a login, and the proxy rule.
#include <functional>
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using Quellstor::QSConnector;

namespace {

using QSConnectorRequest = FerryTest::ConnectorServerFixture;

// One row of the wire table: a connector call and the first request it must put on the wire. Rows
// leave out version and form where the defaults fit. The tests below use the recording test server
// to check which requests arrive and in what form, which calls stay silent without a login, when a
// proxy is used, and how a redirect found by a probe changes the address for later requests.
struct Expected
{
    const char* name;
    // Returns nothing, because the table judges the bytes sent and not the outcome of the call.
    std::function<void(QSConnector&)> call;
    std::string method;
    std::string target;
    std::string body;
    std::string version = "HTTP/1.1";
    bool form = true;           // urlencoded Content-Type on a POST
};

} // namespace

// Each row logs in with a new connector, makes one call and compares the first recorded request.
// The log of the whole run is searched at the end.
TEST_F(QSConnectorRequest, WireTable)
{
    // The closures write their results into these shared variables. Their contents are not checked
    // here.
    RecordList list, meta;
    RecordPtr record;
    std::string text, err;
    bool flag = false;
    // Sent as the answer in the "security answer" row. Its space and "&" must arrive there as %20
    // and %26.
    config()["remoteans"] = "blue cat&";
    // A password written into the address is never traced: every request
    // line names the address without its user part.
    const std::string address = server.url();
    config()["url"] = "http://alice:S3cret@" + address.substr(std::string("http://").size());
    // Starts before the first login, so the lines written during the logins are searched for the
    // password as well.
    FerryTest::LogCapture lines({"root", ""});
    // The login answer carries the password as its SHA-1 hex text, so the expected body is built
    // from the same hash.
    const std::string hash = QSConnector::getSHA1Hash(PASSWORD);
    const std::string remote = remoteClientFields();

    // Paths and names are percent-encoded, including "/" as %2F and "@" as %40, while the date
    // values are expected exactly as passed in. Optional flags are left out when off: fc,
    // filestate and overwrite appear with the value 1 or not at all. For the server status, the
    // argument true is sent as nousage=0. Both rename calls and the ACL call use HTTP/1.0, and the
    // ACL call has its path in the query and its raw text as the body.
    const std::vector<Expected> table = {
        {"status", [&](QSConnector& c) { c.getServerStatus(list, true); }, "GET", "/core/getsystemstatus?nousage=0", ""},
        {"authinfo", [&](QSConnector& c) { c.getAuthenticationInfo(flag); }, "GET", "/core/getauthenticationinfo", ""},
        {"random", [&](QSConnector& c) { c.getRandomPassword(list); }, "GET", "/core/getrandompassword", ""},
        {"plugins", [&](QSConnector& c) { c.getInstalledPluginList(list); }, "GET", "/core/getpluginlaunchlist", ""},
        {"serverts", [&](QSConnector& c) { c.getServerTs(text); }, "GET", "/core/serverts", ""},
        {"list plain", [&](QSConnector& c) { c.getFileList("/ann@example/a b&c", list, meta, err, 0, false, false); },
         "POST", "/core/getfilelist", "path=%2Fann%40example%2Fa%20b%26c&showhidden=0"},
        {"list flags", [&](QSConnector& c) { c.getFileList("/x", list, meta, err, 1, true, true); }, "POST",
         "/core/getfilelist", "path=%2Fx&showhidden=1&fc=1&filestate=1"},
        {"list text", [&](QSConnector& c) { c.getFileListStr("/x", text, err, 2, true); }, "POST", "/core/getfilelist",
         "path=%2Fx&showhidden=2&fc=1"},
        {"fileinfo", [&](QSConnector& c) { c.getFileInfo("/x/y z", record); }, "GET", "/core/fileinfo?file=%2Fx%2Fy%20z",
         ""},
        {"lockinfo", [&](QSConnector& c) { c.getFileLockInfo("/x/a=b", record); }, "GET",
         "/core/getfilelockinfo?path=%2Fx%2Fa%3Db", ""},
        {"access", [&](QSConnector& c) { c.getAccessDetailsForPath("/x y", list); }, "POST",
         "/core/getaccessdetailsforpath", "fullpath=%2Fx%20y"},
        {"favlists", [&](QSConnector& c) { c.getAllFavoriteLists("t#1", list); }, "GET",
         "/core/getallfavoritelists?type=t%231", ""},
        {"favorites", [&](QSConnector& c) { c.getFavoritesInList("7", list); }, "GET", "/core/getfavoritesinlist?id=7&fc=1",
         ""},
        {"delete", [&](QSConnector& c) { c.deleteRemoteFile("/f", "n&m"); }, "POST", "/app/explorer/deletefile",
         "path=%2Ff&name=n%26m"},
        {"mkdir", [&](QSConnector& c) { c.createRemoteFolder("new+1", "/p", "2021-06-07 12:34&x"); }, "POST",
         "/app/explorer/createfolder", "path=%2Fp&name=new%2B1&date=2021-06-07 12:34&x"},
        {"exists", [&](QSConnector& c) { c.remoteFileExists("/a"); }, "POST", "/app/explorer/fileexists", "file=%2Fa"},
        {"rename", [&](QSConnector& c) { c.renameRemoteFile("/f", "a", "b c"); }, "POST", "/app/explorer/renamefile",
         "path=%2Ff&name=a&newname=b%20c", "HTTP/1.0"},
        {"rename async", [&](QSConnector& c) { c.sendRenameFileRequestAsync("/f", "a", "b", false); }, "POST",
         "/app/explorer/renamefile", "path=%2Ff&name=a&newname=b&async=0", "HTTP/1.0"},
        {"move", [&](QSConnector& c) { c.renameOrMoveRemoteFile("/a", "/b", false); }, "POST",
         "/app/explorer/renameormove", "fromname=%2Fa&toname=%2Fb"},
        {"move over", [&](QSConnector& c) { c.renameOrMoveRemoteFile("/a", "/b", true); }, "POST",
         "/app/explorer/renameormove", "fromname=%2Fa&toname=%2Fb&overwrite=1"},
        {"copy", [&](QSConnector& c) { c.copyRemoteFile("/f", "n", "/t"); }, "POST", "/app/explorer/copyfile",
         "path=%2Ff&name=n&copyto=%2Ft"},
        {"lock", [&](QSConnector& c) { c.lockFile("/f", 1, ""); }, "POST", "/core/lock", "path=%2Ff&readlock=1"},
        {"lock until", [&](QSConnector& c) { c.lockFile("/f", 0, "2030-01-01 00:00"); }, "POST", "/core/lock",
         "path=%2Ff&readlock=0&expiration=2030-01-01 00:00"},
        {"unlock", [&](QSConnector& c) { c.unlockFile("/f"); }, "POST", "/core/unlock", "path=%2Ff"},
        {"register", [&](QSConnector& c) { c.registerRMCClient(); }, "POST", "/core/registerclientforrmc",
         "userid=ann%40example" + remote},
        {"poll", [&](QSConnector& c) { c.getRmcCommands(list); }, "POST", "/core/getrmccommands",
         "remote_client_id=cid-1&remote_client_status=0&remote_client_status_message=No%20Issues%20Found"},
        {"acls", [&](QSConnector& c) { c.getACLSForPath("/a#b", meta, list); }, "GET",
         "/core/getallaclsforpath?path=%2Fa%23b", ""},
        {"apply acl", [&](QSConnector& c) { c.applyACL("/a b", "<acl/>"); }, "POST", "/core/applyacl?path=%2Fa%20b",
         "<acl/>", "HTTP/1.0", false},
        {"share link", [&](QSConnector& c) { c.getSharedLink("/a&b", text); }, "GET",
         "/core/getsharedlink?sharelocation=%2Fa%26b", ""},
        {"device access", [&](QSConnector& c) { c.requestDeviceAccess(); }, "POST", "/core/requestdeviceaccess",
         "userid=ann%40example" + remote},
        {"security answer", [&](QSConnector& c) { c.doRemoteLogin("Pet?"); }, "POST", "/core/authenticateprofile",
         "secretqn=Pet%3F&secretans=blue%20cat%26&password=" + hash},
    };

    for (const Expected& e : table)
    {
        // A new login per row keeps the rows independent, and the expected cookie is taken from
        // this very session.
        auto connector = loggedIn();
        const std::string cookie = "ferrysid=" + connector->getCookies().at(0).getValue();
        e.call(*connector);
        const auto sent = requests();
        // At least one, since a call may send further requests after the first. The assertion also
        // guards the access to sent[0].
        ASSERT_LE(1u, sent.size()) << e.name;
        // The comparison relies on requests() starting with this row's call, without the login or
        // the traffic of earlier rows.
        const auto& r = sent[0];
        EXPECT_EQ(e.method, r.method) << e.name;
        EXPECT_EQ(e.target, r.target) << e.name;
        EXPECT_EQ(e.version, r.version) << e.name;
        EXPECT_EQ(e.body, r.body) << e.name;
        EXPECT_EQ(CLIENT, r.header("User-Agent")) << e.name;
        // The flag selects the POST form of Device-Info.
        EXPECT_EQ(deviceInfo(e.method == "POST"), r.header("Device-Info")) << e.name;
        EXPECT_EQ(cookie, r.header("Cookie")) << e.name;
        if (e.method == "POST")
        {
            // The length counts the encoded body: "path=%2Ff" is 9 bytes, so the header must say
            // "9".
            EXPECT_EQ(std::to_string(e.body.size()), r.header("Content-Length")) << e.name;
            // header() is compared with an empty text for the ACL row, whose body is not a form.
            EXPECT_EQ(e.form ? "application/x-www-form-urlencoded" : "", r.header("Content-Type")) << e.name;
        }
        else
        {
            EXPECT_FALSE(r.hasHeader("Content-Type")) << e.name;
            EXPECT_EQ("", r.body) << e.name;
        }
        // Compressed answers are asked for by the file list requests, both the parsed one and the
        // text one, and by no other row.
        const bool listing = e.target == "/core/getfilelist";
        EXPECT_EQ(listing ? "gzip" : "", r.header("Accept-Encoding")) << e.name;
    }
    int traced = 0;
    for (const FerryTest::LogCapture::Line& line : lines.lines())
    {
        EXPECT_EQ(std::string::npos, line.text.find("S3cret")) << line.text;
        EXPECT_EQ(std::string::npos, line.text.find("alice")) << line.text;
        // Adds 1 when the line starts with the plain address. compare() copes with shorter lines,
        // which simply do not match.
        traced += line.text.compare(0, address.size(), address) == 0 ? 1 : 0;
    }
    // Guards the two searches above: with an empty log they would pass without having looked at
    // anything. At least 21 request lines must have been seen, and the table has 31 rows.
    EXPECT_LT(20, traced);
}

// Calls that need a login must return false and leave the server's recorder empty. What happens to
// the last error text differs between them.
TEST_F(QSConnectorRequest, NothingIsSentWithoutLogin)
{
    auto connector = makeConnector();
    RecordList list, meta;
    RecordPtr record;
    std::string text = "kept", err;
    connector->setLastError("older");
    EXPECT_FALSE(connector->lockFile("/f", 1, ""));
    EXPECT_FALSE(connector->unlockFile("/f"));
    // Lock and unlock return false and leave the earlier error text alone. Reading it here empties
    // it.
    EXPECT_EQ("older", connector->getLastError());

    // The two async calls return a number, and 0 stands for failure. The acknowledgement gets one
    // record, because an empty list would return true without a login.
    const std::vector<std::function<bool(QSConnector&)>> calls = {
        [&](QSConnector& c) { return c.getServerStatus(list, true); },
        [&](QSConnector& c) { return c.getRandomPassword(list); },
        [&](QSConnector& c) { return c.getInstalledPluginList(list); },
        [&](QSConnector& c) { return c.getFileList("/x", list, meta, err, 0, false, false); },
        [&](QSConnector& c) { return c.getFileListStr("/x", text, err, 0, false); },
        [&](QSConnector& c) { return c.getFileInfo("/x", record); },
        [&](QSConnector& c) { return c.getFileLockInfo("/x", record); },
        [&](QSConnector& c) { return c.getAccessDetailsForPath("/x", list); },
        [&](QSConnector& c) { return c.getAllFavoriteLists("t", list); },
        [&](QSConnector& c) { return c.getFavoritesInList("1", list); },
        [&](QSConnector& c) { return c.deleteRemoteFile("/f", "n"); },
        [&](QSConnector& c) { return c.createRemoteFolder("n", "/p", ""); },
        [&](QSConnector& c) { return c.remoteFileExists("/f"); },
        [&](QSConnector& c) { return c.renameRemoteFile("/f", "a", "b"); },
        [&](QSConnector& c) { return c.sendRenameFileRequestAsync("/f", "a", "b", true) != 0; },
        [&](QSConnector& c) { return c.renameRemoteFileAsync("/f", "a", "b", true) != 0; },
        [&](QSConnector& c) { return c.renameOrMoveRemoteFile("/a", "/b", true); },
        [&](QSConnector& c) { return c.copyRemoteFile("/f", "n", "/t"); },
        [&](QSConnector& c) { return c.getRmcCommands(list); },
        [&](QSConnector& c) { return c.ackRmcCommands(RecordList{RecordPtr(new Record{{"rid", "1"}})}); },
        [&](QSConnector& c) { return c.getACLSForPath("/x", meta, list); },
        [&](QSConnector& c) { return c.applyACL("/x", "b"); },
        [&](QSConnector& c) { return c.getSharedLink("/x", text); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        // Puts a known text back before each call, since an earlier one may have cleared it.
        connector->setLastError("older");
        EXPECT_FALSE(calls[i](*connector)) << "call " << i;
    }
    EXPECT_EQ(0u, server.recorder().count());
    // Neither the list text call nor the share link call wrote to its output.
    EXPECT_EQ("kept", text);
    // Both file list calls write to this same variable, so this is the text the later one left.
    EXPECT_EQ("Failed: No Authentication to get filelist", err);
    // The explorer operations clear the last error even when they send nothing.
    connector->setLastError("older");
    EXPECT_FALSE(connector->copyRemoteFile("/f", "n", "/t"));
    EXPECT_EQ("", connector->getLastError());
    // An empty acknowledgement needs no login and no request.
    EXPECT_TRUE(connector->ackRmcCommands(RecordList{}));
    EXPECT_EQ(0u, server.recorder().count());
}

// A proxy is used when a host is configured together with a usable port. Its credentials go out
// when both user and password are set.
TEST_F(QSConnectorRequest, ProxyRule)
{
    // The test server plays the proxy: the request arrives in absolute form.
    const std::string origin = "http://127.0.0.1:1";
    config()["url"] = origin;
    config()["httpproxyhost"] = "127.0.0.1";
    struct Case
    {
        std::string port;
        std::string user, password;
        bool reaches;
        std::string authorization;
    };
    // The second row adds 65536 to the port and still arrives, because the number is cut to 16
    // bits: 8080 + 65536 = 73616, and 73616 - 65536 = 8080. A user without a password sends no
    // authorization. With both, the header is "Basic" and the Base64 form of "bob:s3". The port
    // "abc" brings no request to the server.
    const Case cases[] = {
        {std::to_string(server.port()), "", "", true, ""},
        {std::to_string(server.port() + 65536), "", "", true, ""},
        {std::to_string(server.port()), "bob", "", true, ""},
        {std::to_string(server.port()), "bob", "s3", true, "Basic Ym9iOnMz"},
        {"abc", "", "", false, ""},
    };
    for (const Case& c : cases)
    {
        config()["httpproxyport"] = c.port;
        config()["httpproxyuser"] = c.user;
        config()["httpproxypassword"] = c.password;
        server.recorder().clear();
        // Built after the settings are in place, once per row. The cookie makes it count as logged
        // in, so no login request has to pass through the proxy.
        QSConnector connector(settings, false, CLIENT, {Poco::Net::HTTPCookie("s", "1")});
        std::string ts;
        // The result is ignored: what counts is whether the request reached the server, and in
        // what form.
        connector.getServerTs(ts);
        const auto sent = requests();
        ASSERT_EQ(c.reaches ? 1u : 0u, sent.size()) << c.port;
        // Nothing was recorded for this row, so there is no sent[0] to look at.
        if (!c.reaches)
            continue;
        // A proxy receives the whole address as the target, where a direct request would show just
        // "/core/serverts".
        EXPECT_EQ(origin + "/core/serverts", sent[0].target) << c.port;
        EXPECT_EQ(c.authorization, sent[0].header("Proxy-Authorization")) << c.user << ":" << c.password;
    }

    // A port without a host sets no proxy: the request goes to the (unreachable) origin.
    config().erase("httpproxyhost");
    // The test server's real port, so a proxy chosen by the port alone could reach it and would be
    // recorded.
    config()["httpproxyport"] = std::to_string(server.port());
    server.recorder().clear();
    QSConnector direct(settings, false, CLIENT, {Poco::Net::HTTPCookie("s", "1")});
    std::string ts;
    EXPECT_FALSE(direct.getServerTs(ts));
    EXPECT_EQ(0u, server.recorder().count());
}

// The probe asks the configured address for "/" and takes the target of a redirect as the address
// for later requests. The configured one stays stored and applies again once a probe finds no
// redirect.
TEST_F(QSConnectorRequest, DetectLanRedirectsLaterRequests)
{
    auto connector = loggedIn();
    {
        // The inner block releases the lock before detectLan() sends its request.
        auto lock = server.state().lock();
        server.state().lanRedirect = server.url();
    }
    // The trailing slash makes this address differ from server.url(), so the check after the probe
    // can tell the redirect target from the configured text.
    config()["url"] = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    connector->detectLan();
    EXPECT_EQ(server.url(), connector->getServerURI());
    auto sent = requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("GET", sent[0].method);
    // A single slash, although the configured address ends in one already.
    EXPECT_EQ("/", sent[0].target);
    // The probe goes out without client name, device or session cookie, even though this connector
    // is logged in.
    EXPECT_FALSE(sent[0].hasHeader("User-Agent"));
    EXPECT_FALSE(sent[0].hasHeader("Device-Info"));
    EXPECT_FALSE(sent[0].hasHeader("Cookie"));

    // A copy keeps the LAN address; a probe without redirect drops it again.
    QSConnector copy(*connector);
    EXPECT_EQ(server.url(), copy.getServerURI());
    {
        auto lock = server.state().lock();
        server.state().lanRedirect.clear();
    }
    connector->detectLan();
    // The earlier redirect is forgotten, and the address with the trailing slash is back.
    EXPECT_EQ(config()["url"], connector->getServerURI());
    // Prepared with a body and a status but no target address. Such an answer leaves the
    // configured address in use.
    answerOnce("/", "moved", 301);
    connector->detectLan();
    EXPECT_EQ(config()["url"], connector->getServerURI());
}
