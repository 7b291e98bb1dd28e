// The delta fetch of one sync folder: the request it sends, the checks of its
// answer with the error code, log-out, poll interval and delta list of each
// refusal, and the records it keeps.
#include <functional>
#include <limits>
#include <gtest/gtest.h>
#include "core/DataSyncRecord.h"
#include "store/FSSyncRecord.h"
#include "worker/SyncErrorCodes.h"
#include "CraftedDelta.h"
#include "SyncFixture.h"

using FerryTest::CraftedDelta;
using FerryTest::Fault;
using FerryTest::Fields;

namespace {

// Drives doGetSyncDelta directly, without the rest of a pass. The server either answers from its
// own tree or is given an answer through answerWith(), built from serverRecords() with one detail
// altered. The tests then read the outcome from the return value, the accepted flag, the worker's
// delta list and status fields, and the error entries in the activity log.
class FSWorkerDelta : public FerryTest::SyncFixture
{
protected:
    // Puts the files on the server only. No sync has run when a test starts, so the folder has no
    // stored status set yet.
    FSWorkerDelta()
    {
        serverWrite("a.txt", "alpha");
        serverWrite("Docs/b.txt", "bravo");
        serverWrite("Docs/c.txt", std::string(4000, 'c'));
    }

    // The server's own records of the folder, as a first delta carries them.
    std::vector<Fields> serverRecords()
    {
        std::vector<Fields> out;
        // A prefix test: the folder's own path matches as well as the paths below it.
        for (const FerryTest::TreeItem& item : server.records(USER))
            if (item.path.compare(0, own.size(), own) == 0)
                out.push_back(FerryTest::RecordFields::syncRecord(item));
        return out;
    }

    // The answer goes out with status 200, so a refusal has to come from the checks of its content
    // and not from the HTTP status.
    void answerWith(const std::string& xml) { server.addFault(Fault::answer("/app/sync/getsyncdelta", 200, xml)); }

    // The messages of the error entries in the activity log.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const auto& entry : activities(Varmel::Sync::FSActivity::TypeSyncError))
            out.push_back(entry->message);
        return out;
    }
};

// A record the list held before the fetch: tells "unchanged" from "emptied".
Varmel::Sync::FSSyncRecordPtr marker()
{
    // The name is all that is needed: finding it again shows that the list was left as it was,
    // where the size alone could also fit one new record.
    Varmel::Sync::FSSyncRecordPtr record(new Varmel::Sync::FSSyncRecord);
    record->setName("marker");
    return record;
}

} // namespace

TEST_F(FSWorkerDelta, AnAcceptedAnswerKeepsItsRecordsAndStatusFields)
{
    // Two results come back: this flag tells whether the answer was taken, the return value
    // whether there is work to do. The second fetch below is accepted and still returns false.
    bool accepted = false;
    EXPECT_TRUE(worker->doGetSyncDelta(own, accepted));
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(worker->folderListReceived());
    EXPECT_EQ(serverRecords().size(), worker->deltaList().size());
    EXPECT_EQ("", worker->localStatus());
    EXPECT_EQ(serverStatus(), worker->remoteStatus());
    EXPECT_EQ(serverStatus(), worker->remoteFullStatusSet());
    EXPECT_EQ("server", worker->remotePeer());

    const auto sent = requestsTo("/app/sync/getsyncdelta");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("POST", sent[0].method);
    EXPECT_EQ("/app/sync/getsyncdelta?friendly=Ann%27s%20laptop&name=host-1&path=%2Fann%40example", sent[0].target);
    // A folder never synced posts the empty status set and gets the whole folder.
    EXPECT_EQ("status=", sent[0].body);
    EXPECT_EQ("gzip", sent[0].header("Accept-Encoding"));
    EXPECT_EQ("application/x-www-form-urlencoded", sent[0].header("Content-Type"));

    // The stored status set is what the next request posts, unencoded.
    ASSERT_TRUE(db->setStatusSet(own, serverStatus()));
    // Emptied so that at(0) below finds the second request and not the first.
    server.recorder().clear();
    accepted = false;
    EXPECT_FALSE(worker->doGetSyncDelta(own, accepted)) << "no server change and no local change: no work";
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(worker->deltaList().empty());
    EXPECT_EQ("status=" + serverStatus(), requestsTo("/app/sync/getsyncdelta").at(0).body);
}

TEST_F(FSWorkerDelta, EveryRefusalHasItsCodeLogOutPollIntervalAndDeltaList)
{
    // How far the fetch got: Unchanged means refused before the list was touched, Emptied that the
    // old records went and no new ones came, Kept that records already read stay although the
    // answer is refused.
    enum class List { Unchanged, Emptied, Kept };
    struct Case
    {
        const char* name;
        // Run inside the loop, after the worker has restarted and older faults are gone, so each
        // answer is built just before its fetch.
        std::function<void()> fault;
        std::string code;       // empty: only a log line
        bool loggedOut;
        int pollFactor;
        List list;
        std::size_t kept;       // records kept, for List::Kept
    };
    auto records = [this]() { return serverRecords(); };
    // Builds a meta element that declares count records and then overwrites one field. Rows that
    // spoil something else pass status SERVEROK, which leaves the status acceptable.
    auto metaWith = [](std::size_t count, const char* key, const char* value) {
        Fields meta = CraftedDelta::meta("", "server,99;", count);
        CraftedDelta::set(meta, key, value);
        return meta;
    };
    const std::vector<Case> cases = {
        {"HTTP 500", [this] { server.addFault(Fault::answer("/app/sync/getsyncdelta", 500, "oops")); },
         "50004", true, 1, List::Unchanged, 0},
        {"declared length above 500 MiB",
         [this] {
             // 500 MiB are 524288000 bytes, so this is one byte above. The real body has 4 bytes,
             // which shows that the declared length decides.
             server.addFault(Fault::answer("/app/sync/getsyncdelta", 200, "<x/>")
                                 .withHeader("Content-Length", "524288001"));
         },
         "50005", true, 1, List::Unchanged, 0},
        {"status not SERVEROK",
         [&] { answerWith(CraftedDelta::answer(metaWith(records().size(), "status", "SERVERERROR"), records())); }, "",
         false, 1, List::Emptied, 0},
        {"no meta element", [&] { answerWith("<syncdelta><record><id>x</id></record></syncdelta>"); }, "", false, 1,
         List::Emptied, 0},
        {"numrecords not a number",
         [&] { answerWith(CraftedDelta::answer(metaWith(3, "numrecords", "three"), records())); }, "50006", false, 1,
         List::Emptied, 0},
        {"a record that cannot be read",
         [&] {
             std::vector<Fields> list = records();
             // The second record is the unreadable one, so exactly the one before it is kept. The
             // declared count matches the list, which rules out the count check as the cause.
             CraftedDelta::set(list[1], "updateversion", "soon");
             answerWith(CraftedDelta::answer(metaWith(list.size(), "status", "SERVEROK"), list));
         },
         "50007", false, 1, List::Kept, 1},
        {"record count differs",
         [&] { answerWith(CraftedDelta::answer(metaWith(records().size() + 1, "status", "SERVEROK"), records())); },
         "50008", false, 1, List::Kept, records().size()},
        {"protocol version 3",
         [&] {
             answerWith(CraftedDelta::answer(metaWith(records().size(), "syncprotocolversion", "3"), records()));
         },
         "50009", false, 4, List::Kept, records().size()},
        {"protocol version missing",
         [&] {
             Fields meta = CraftedDelta::meta("", "server,99;", records().size());
             // A missing version counts as a wrong one: it gets the same code and the same
             // fourfold poll interval as "3" and "2.1".
             CraftedDelta::remove(meta, "syncprotocolversion");
             answerWith(CraftedDelta::answer(meta, records()));
         },
         "50009", false, 4, List::Kept, records().size()},
        {"protocol version 2.1",
         [&] {
             answerWith(CraftedDelta::answer(metaWith(records().size(), "syncprotocolversion", "2.1"), records()));
         },
         "50009", false, 4, List::Kept, records().size()},
        {"malformed XML",
         [&] { answerWith("<syncdelta><meta><status>SERVEROK</status></meta><record><id>"); }, "", true, 1,
         List::Unchanged, 0},
        {"truncated gzip answer", [this] { server.addFault(Fault::cut("/app/sync/getsyncdelta", 60)); }, "", true, 1,
         List::Unchanged, 0},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Some rows log the worker out or lengthen its poll interval. A restart gives each row a
        // fresh worker, and deleting the errors below lets each row expect exactly one.
        restartWorker();
        db->activityDeleteAllErrors(Varmel::Sync::FSActivity::TypeSyncError);
        server.faults().clear();
        c.fault();
        // Placed after the restart, in the list of the worker that will do the fetch.
        worker->deltaList().assign(1, marker());

        bool accepted = false;
        EXPECT_FALSE(worker->doGetSyncDelta(own, accepted));
        EXPECT_FALSE(accepted);
        EXPECT_EQ(c.loggedOut, !worker->isAuthenticated());
        EXPECT_EQ(c.pollFactor * worker->syncFrequency(), worker->pollInterval());
        const std::vector<std::string> reported = errors();
        if (c.code.empty())
            EXPECT_TRUE(reported.empty());
        else
        {
            ASSERT_EQ(1u, reported.size());
            // find returning 0 means that the entry begins with this code; the text behind it is
            // left open.
            EXPECT_EQ(0u, reported[0].find("Error: VQMX-" + c.code + "-")) << reported[0];
        }
        switch (c.list)
        {
        case List::Unchanged:
            ASSERT_EQ(1u, worker->deltaList().size());
            EXPECT_EQ("marker", boost::dynamic_pointer_cast<Varmel::Sync::FSSyncRecord>(worker->deltaList()[0])->getName());
            break;
        case List::Emptied:
            EXPECT_TRUE(worker->deltaList().empty());
            break;
        case List::Kept:
            EXPECT_EQ(c.kept, worker->deltaList().size());
            break;
        }
    }
}

// A sync frequency as long as a setting can carry still backs off: four times
// it is held at the longest interval instead of wrapping round to a short
// or negative one that would poll at every turn.
TEST_F(FSWorkerDelta, TheBackOffOfAVeryLongSyncFrequencyDoesNotWrapRound)
{
    const struct
    {
        const char* setting;
        // Four times 600000000 is 2400000000, above the 2147483647 a 32-bit int can hold. The
        // second setting is already too large by itself and is read as that maximum.
        int frequency;
    } cases[] = {{"600000000", 600000000}, {"99999999999", std::numeric_limits<int>::max()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        config()["syncfrequency"] = c.setting;
        restartWorker();
        EXPECT_EQ(c.frequency, worker->syncFrequency());
        Fields meta = CraftedDelta::meta("", "server,99;", serverRecords().size());
        // The refused protocol version is used because it is the refusal that polls at four times
        // the frequency.
        CraftedDelta::set(meta, "syncprotocolversion", "3");
        answerWith(CraftedDelta::answer(meta, serverRecords()));
        bool accepted = false;
        EXPECT_FALSE(worker->doGetSyncDelta(own, accepted));
        EXPECT_EQ(std::numeric_limits<int>::max(), worker->pollInterval());
    }
}

TEST_F(FSWorkerDelta, ThumbnailCachesAreDroppedAndCounted)
{
    serverWrite("Docs/Thumbs.db", "thumbs");
    serverWrite("Docs/old-thumbs.db.bak", "thumbs too");
    serverWrite("Docs/THUMBS.DB", "capitals stay");
    // Counts the thumbnail files too. Two of the three are dropped: the match is on "Thumbs.db" or
    // "thumbs.db" anywhere in the name, and "THUMBS.DB" does not fit.
    const std::size_t all = serverRecords().size();

    bool accepted = false;
    EXPECT_TRUE(worker->doGetSyncDelta(own, accepted));
    EXPECT_TRUE(accepted);
    ASSERT_EQ(all - 2, worker->deltaList().size());
    for (const auto& record : worker->deltaList())
    {
        const std::string name = boost::dynamic_pointer_cast<Varmel::Sync::FSSyncRecord>(record)->getName();
        // Leaving out the first letter covers both spellings with one search.
        EXPECT_EQ(std::string::npos, name.find("humbs.db")) << name;
    }

    // Counted among the records the server sent: numrecords must name them.
    answerWith(CraftedDelta::answer(CraftedDelta::meta("", serverStatus(), all - 2), serverRecords()));
    accepted = false;
    // The declared number equals what is left after dropping, and that is just why it is refused:
    // the comparison takes all records sent, two more than declared.
    EXPECT_FALSE(worker->doGetSyncDelta(own, accepted));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(1u, errors().size());
}

TEST_F(FSWorkerDelta, AnEmptyStatusFieldTakesTheOther)
{
    struct Case
    {
        std::string remote, full, storedRemote, storedFull;
    };
    // One empty field is filled from the other in either direction, two empty ones stay empty, and
    // two filled ones each keep their own value.
    for (const Case& c : std::vector<Case>{{"", "server,9;", "server,9;", "server,9;"},
                                           {"server,7;", "", "server,7;", "server,7;"},
                                           {"", "", "", ""},
                                           {"server,7;", "server,9;", "server,7;", "server,9;"}})
    {
        Fields meta = CraftedDelta::meta("", c.remote, 0);
        CraftedDelta::set(meta, "remotefullstatusset", c.full);
        answerWith(CraftedDelta::answer(meta, {}));
        bool accepted = false;
        // The answer declares no records and carries none, so it is accepted but brings no work.
        EXPECT_FALSE(worker->doGetSyncDelta(own, accepted));
        EXPECT_TRUE(accepted);
        EXPECT_EQ(c.storedRemote, worker->remoteStatus());
        EXPECT_EQ(c.storedFull, worker->remoteFullStatusSet());
    }
}
