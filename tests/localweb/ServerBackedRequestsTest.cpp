// Lock, unlock, shared link, resolve conflict and open in browser: the
// requests that log in to the (loopback test) server or hand an item to the
// user interface, and refresh the item's overlay state.
#include <thread>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "localweb/LocalWebFixture.h"
#include "server/TestServer.h"
#include "support/LogCapture.h"

using namespace FerryTest;

namespace {

// Runs the service against a test server that holds one account and one file, with the same file
// in the local sync folder. Each test sends a request to the service and checks the result from
// several sides: the answer, the posted events, the item's state on the server and the requests
// the server recorded. Counting the recorded logins shows which requests should stay local. Faults
// added to the server make it refuse or give a chosen answer. The overlay tests also need a
// browser store, set up with useBrowserStore() before the first overlay request.
const std::string FORBIDDEN = "404 Sorry, Forbidden";

class ServerBackedRequests : public LocalWebFixture
{
protected:
    static constexpr const char* USER = "ann";
    static constexpr const char* PASSWORD = "secret 1";

    // Creates the pair that the mapping joins: "/ann/Docs/a.txt" on the server and "My
    // Files/Docs/a.txt" below the sync folder, tied together by the profile setting.
    ServerBackedRequests() : log({"root"})
    {
        server.addAccount(USER, PASSWORD);
        server.putFile(USER, "/ann/Docs/a.txt", "hello");
        controller.dir.write("Ferry/My Files/Docs/a.txt", "hello");
        controller.setSetting("url", server.url());
        controller.setSetting("profile", USER);
        controller.setSetting("password", PASSWORD);
        controller.setSetting("RMC_CLIENT_DISP_NAME", "Ferry Link");
        // The address is kept in the settings and in this member as well; both have to name the
        // test server.
        controller.serverURL = server.url();
    }

    std::string file() const { return root() + "/My Files/Docs/a.txt"; }
    Answer request(const std::string& route, const std::string& path)
    {
        return get(route + "?path=" + encoded(path));
    }
    // Reads the flag from the server's own tree and not from the service's answer. A missing item
    // is reported as a failure, but the helper still returns.
    bool lockedOnServer()
    {
        TreeItem item;
        EXPECT_TRUE(server.item(USER, "/ann/Docs/a.txt", item));
        return item.locked;
    }
    // Counts from the start of the test and compares the whole path, so a later check has to
    // expect the running total.
    int requestCount(const std::string& path)
    {
        int n = 0;
        for (const RecordedRequest& recorded : server.recorder().all())
            if (recorded.path == path)
                ++n;
        return n;
    }
    // A browser data store logged in to the server, as the controller's start
    // operation builds it.
    void useBrowserStore()
    {
        auto store = std::make_shared<FSBrowserDataStore>();
        // A failed ASSERT leaves only this helper, not the calling test, which would then go on
        // without a store.
        ASSERT_EQ(1, store->init(controller.getSettings()));
        controller.setBrowserDataStore(store);
    }

    TestServer server;
    LogCapture log;
};

} // namespace

// Each request logs in, changes the flag on the server and reports through event 4.
TEST_F(ServerBackedRequests, LockAndUnlockTheServerItem)
{
    const Answer locked = request("/lock", file());
    EXPECT_EQ(200, locked.status);
    EXPECT_EQ(command("lock"), locked.body);
    EXPECT_TRUE(lockedOnServer());

    const Answer unlocked = request("/unlock", file());
    EXPECT_EQ(command("unlock"), unlocked.body);
    EXPECT_FALSE(lockedOnServer());

    const auto posted = events.events();
    ASSERT_EQ(2u, posted.size());
    EXPECT_EQ(4, posted[0].code);
    EXPECT_EQ("Lock Successful", posted[0].message);
    EXPECT_EQ(0, posted[0].level);
    EXPECT_EQ("Unlock Successful", posted[1].message);
    // The level does not tell success from failure: a refused lock also carries 2, so the message
    // has to be compared too.
    EXPECT_EQ(2, posted[1].level);
    // One login of its own per request.
    EXPECT_EQ(2, requestCount("/core/loginguest"));
}

TEST_F(ServerBackedRequests, LockRefreshesTheOverlayState)
{
    // Set before the first overlay request, so that the "ok" below means an item that is not
    // locked and not a lock that is hidden.
    controller.locksShown = true;
    useBrowserStore();
    addRecord("My Files/Docs/a.txt", 1, 5);
    const std::string overlay = "/getoverlaystatus?path=" + encoded(file());
    const std::string ok = "<overlays><overlay><status>ok</status></overlay></overlays>";
    EXPECT_EQ(ok, get(overlay).body);
    // The base for the next count: the first overlay request listed the folder once.
    EXPECT_EQ(1, requestCount("/core/getfilelist"));

    // The lock drops the cached word and lists the folder afresh, so the very
    // next overlay request shows the lock.
    ASSERT_EQ(command("lock"), request("/lock", file()).body);
    // Checked before the overlay is asked for again, so the second listing is the work of the lock
    // request itself.
    EXPECT_EQ(2, requestCount("/core/getfilelist"));
    EXPECT_EQ("<overlays><overlay><status>locked</status></overlay></overlays>", get(overlay).body);
    // ASSERT is used here because the overlay word that follows means nothing if the unlock did
    // not go through.
    ASSERT_EQ(command("unlock"), request("/unlock", file()).body);
    EXPECT_EQ(ok, get(overlay).body);

    // With "showlocks" off the lock is never shown.
    controller.locksShown = false;
    ASSERT_EQ(command("lock"), request("/lock", file()).body);
    // The item is locked on the server at this point; only the setting keeps the word at "ok".
    EXPECT_EQ(ok, get(overlay).body);
}

TEST_F(ServerBackedRequests, ConcurrentOverlaysShareTheBrowserStore)
{
    // Many icons at once, each in a folder of its own: every request lists
    // through the one store, which the controller's lock keeps whole.
    controller.locksShown = true;
    useBrowserStore();
    const int folders = 8;
    for (int i = 0; i < folders; ++i)
    {
        const std::string name = "D" + std::to_string(i);
        server.putFile(USER, "/ann/" + name + "/f.txt", "12345");
        controller.dir.write("Ferry/My Files/" + name + "/f.txt", "12345");
        addRecord("My Files/" + name + "/f.txt", 1, 5);
    }
    std::vector<std::thread> companions;
    // Sized before the threads start, so that each one writes its own element and the vector never
    // reallocates; no mutex is needed for it.
    std::vector<std::string> words(folders);
    // The index is captured by value because the loop changes it while the threads run. The words
    // are captured by reference and outlive the threads, which are joined below.
    for (int i = 0; i < folders; ++i)
        companions.emplace_back([this, i, &words] {
            words[i] = get("/getoverlaystatus?path=" + encoded(root() + "/My Files/D" + std::to_string(i) + "/f.txt"))
                           .body;
        });
    // All threads must be joined before the words are read, and a thread that is still joinable
    // when destroyed would end the program.
    for (std::thread& companion : companions)
        companion.join();
    for (const std::string& word : words)
        EXPECT_EQ("<overlays><overlay><status>ok</status></overlay></overlays>", word);
    // Eight files in eight folders need eight listings; a lost or repeated one would show here.
    EXPECT_EQ(folders, requestCount("/core/getfilelist"));
}

// Goes through the failures in the order in which a request meets them: path missing, path
// outside, no server path, server refuses. The events are cleared between the steps, so each check
// sees only its own failure.
TEST_F(ServerBackedRequests, LockFailures)
{
    // No path: forbidden and the failure posted.
    const Answer noPath = get("/lock");
    EXPECT_EQ(403, noPath.status);
    EXPECT_EQ(FORBIDDEN, noPath.body);
    EXPECT_TRUE(events.contains(4, "Lock Failed"));
    events.clear();

    // Outside the sync folder: refused before any server request.
    controller.dir.write("elsewhere.txt", "x");
    EXPECT_EQ(403, request("/lock", controller.dir / "elsewhere.txt").status);
    EXPECT_TRUE(events.contains(4, "Lock Failed"));
    events.clear();

    // No server counterpart: the failure and the command answer, no login.
    controller.dir.write("Ferry/Elsewhere/x.txt", "x");
    EXPECT_EQ(command("unlock"), request("/unlock", root() + "/Elsewhere/x.txt").body);
    EXPECT_TRUE(events.contains(4, "Unlock Failed"));
    // The total covers the whole test so far, so it also proves that the two refused requests
    // above did not log in.
    EXPECT_EQ(0, requestCount("/core/loginguest"));
    events.clear();

    // The server refuses: the failure, still the 200 answer.
    server.addFault(Fault::refuse("/core/lock"));
    EXPECT_EQ(command("lock"), request("/lock", file()).body);
    const auto posted = events.events();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ("Lock Failed", posted[0].message);
    EXPECT_EQ(2, posted[0].level);
    // Confirms that the refusal left the server's item as it was.
    EXPECT_FALSE(lockedOnServer());
}

TEST_F(ServerBackedRequests, RefusedLoginIsForbidden)
{
    // Changed with the service already running, so the login has to read the settings at request
    // time.
    controller.setSetting("password", "wrong");
    const Answer lock = request("/lock", file());
    EXPECT_EQ(403, lock.status);
    EXPECT_EQ(FORBIDDEN, lock.body);
    EXPECT_TRUE(log.contains("Authentication Failed or bad 2FA code or bad Device Auth Code"));
    const Answer link = request("/getsharedlink", file());
    EXPECT_EQ(403, link.status);
    // The wording differs slightly from the lock's message above, so each text shows that its own
    // route logged the failure.
    EXPECT_TRUE(log.contains("Authentication Failed or bad 2FA code or Bad Dev Auth Code"));
    // One event 7 for each refused login. The lock posts no "Lock Failed" on top of it, and the
    // server never sees a lock request.
    EXPECT_EQ(2, events.count(7));
    EXPECT_EQ(0, events.count(4));
    EXPECT_EQ(0, requestCount("/core/lock"));
}

// A successful request posts two events in a fixed order: 5 with the link, then 4 with the item's
// name.
TEST_F(ServerBackedRequests, SharedLinkOfAnItem)
{
    const Answer answer = request("/getsharedlink", file());
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("text/xml", answer.contentType());
    const auto posted = events.events();
    ASSERT_EQ(2u, posted.size());
    EXPECT_EQ(5, posted[0].code);
    const std::string link = posted[0].message;
    // Position 0 means that the link starts with this text; the rest is chosen by the server, so
    // it is taken from the event and compared with the answer below.
    EXPECT_EQ(0u, link.find(server.url() + "/s/"));
    EXPECT_EQ(0, posted[0].level);
    EXPECT_EQ(4, posted[1].code);
    EXPECT_EQ("a.txt", posted[1].message);
    EXPECT_EQ(1, posted[1].level);
    EXPECT_EQ("<sharelink><share><url>" + link + "</url></share></sharelink>", answer.body);

    // Without a server counterpart: an empty link, no login.
    events.clear();
    EXPECT_EQ("<sharelink><share><url></url></share></sharelink>",
              request("/getsharedlink", root() + "/Elsewhere/x.txt").body);
    EXPECT_TRUE(events.contains(4, ""));
    // Still the login of the first request; the item without a counterpart added none.
    EXPECT_EQ(1, requestCount("/core/loginguest"));

    // A link that needs escaping is escaped in the document.
    server.addFault(Fault::answer("/core/getsharedlink", 200,
                                  "<commands><command><result>1</result><message>https://x/?a=1&amp;b=&lt;2&gt;"
                                  "</message></command></commands>"));
    EXPECT_EQ("<sharelink><share><url>https://x/?a=1&amp;b=&lt;2&gt;</url></share></sharelink>",
              request("/getsharedlink", file()).body);

    // The server knows no link: an empty URL and no events.
    events.clear();
    server.addFault(Fault::refuse("/core/getsharedlink"));
    EXPECT_EQ("<sharelink><share><url></url></share></sharelink>", request("/getsharedlink", file()).body);
    // Differs from the missing counterpart above, which does post an event 4 with an empty
    // message.
    EXPECT_TRUE(events.events().empty());
}

TEST_F(ServerBackedRequests, ResolveConflictHandsTheLocalPathOn)
{
    std::string word;
    // Put in the cache by hand, so that the failing lookup after the request shows that the
    // handler removed the entry.
    service->statusCache().add(file(), "conflict");
    EXPECT_EQ(command("resolveconflict"), request("/resolveconflict", file()).body);
    // The message is the local path, not the server path that most of the other routes derive.
    EXPECT_TRUE(events.contains(19, file()));
    EXPECT_FALSE(service->statusCache().get(file(), word));

    events.clear();
    EXPECT_EQ(command("resolveconflict"), request("/resolveconflict", root() + "/Elsewhere/x.txt").body);
    const auto posted = events.events();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(4, posted[0].code);
    // The path is inside the sync folder but not under "My Files", so it passes the guard and
    // fails in the mapping.
    EXPECT_EQ("Resolve Conflict Failed: Invalid Path", posted[0].message);
    EXPECT_EQ(0, posted[0].level);
    EXPECT_EQ(0, requestCount("/core/loginguest"));
}

// What is on disk decides the address: a file is replaced by its parent, a folder stays, and a
// missing path cannot be told apart and is used whole. Without a server path nothing follows
// "#expl-tabl.".
TEST_F(ServerBackedRequests, OpenInBrowserShowsTheItemsFolder)
{
    Poco::File(root() + "/My Files/Docs/Sub").createDirectories();
    const struct
    {
        const char* name;
        std::string path;
        std::string url;
    } cases[] = {
        {"a file opens its folder", file(), server.url() + "#expl-tabl./ann/Docs"},
        {"a folder opens itself", root() + "/My Files/Docs/Sub", server.url() + "#expl-tabl./ann/Docs/Sub"},
        {"a missing path is used as it is", root() + "/My Files/Docs/none.txt",
         server.url() + "#expl-tabl./ann/Docs/none.txt"},
        {"no counterpart", root() + "/Elsewhere/x", server.url() + "#expl-tabl."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command("viewwebfile"), request("/viewwebfile", c.path).body) << c.name;
    const auto launches = launched();
    // The loop below uses one index for launches and cases, so the counts must agree first.
    ASSERT_EQ(4u, launches.size());
    for (std::size_t i = 0; i < launches.size(); ++i)
    {
        EXPECT_EQ("xdg-open", launches[i].command) << cases[i].name;
        // Compares the whole argument list: the address is passed as one argument of its own, with
        // nothing before or after it.
        EXPECT_EQ(std::vector<std::string>{cases[i].url}, launches[i].args) << cases[i].name;
    }
    EXPECT_EQ(0, requestCount("/core/loginguest"));
}
