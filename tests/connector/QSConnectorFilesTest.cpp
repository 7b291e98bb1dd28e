// Remote file and folder operations: real changes on the server, the command
// answer rule on odd answers, and the rename variants.
#include <atomic>
#include <thread>
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::Fault;
using FerryTest::XmlAnswer;
using Quellstor::QSConnector;

namespace {

class QSConnectorFiles : public FerryTest::ConnectorServerFixture
{
protected:

    // The tests that change the server tree build their paths from this folder. Tests with preset
    // answers use made-up paths such as /f, because the answer does not depend on what the tree
    // holds.
    const std::string root = std::string("/") + USER;
};

// Searched for in the captured log, so it has to match the wording the connector logs.
// CommandAnswerRule expects it for zero or two records, while LockAnswersAreReadWhole expects it
// to be absent for similar answers.
const std::string UNEXPECTED = "Unexpected XML response. More than the expected records received!";

} // namespace

// The steps form a chain, each working on what the one before left: a b.txt is copied to the root
// folder, renamed to c+d.txt, moved back as moved.txt, then locked, unlocked and deleted.
// Reordering them breaks the later steps. The space, ampersand and plus in the names have a
// special meaning in form data or XML, so they only arrive intact if they are escaped.
TEST_F(QSConnectorFiles, ChangesTheServerTree)
{
    auto c = loggedIn();
    ASSERT_TRUE(c->createRemoteFolder("Docs & Co", root, "")) << c->getLastError();
    FerryTest::TreeItem item;
    ASSERT_TRUE(server.item(USER, root + "/Docs & Co", item));
    EXPECT_TRUE(item.folder);

    ASSERT_TRUE(server.putFile(USER, root + "/Docs & Co/a b.txt", "hello"));
    EXPECT_TRUE(c->remoteFileExists(root + "/Docs & Co/a b.txt"));
    EXPECT_TRUE(c->copyRemoteFile(root + "/Docs & Co", "a b.txt", root));
    EXPECT_TRUE(server.item(USER, root + "/a b.txt", item));
    EXPECT_TRUE(c->renameRemoteFile(root, "a b.txt", "c+d.txt"));
    // Takes two full paths, so one call changes both folder and name, whereas renameRemoteFile
    // takes a folder and two bare names.
    EXPECT_TRUE(c->renameOrMoveRemoteFile(root + "/c+d.txt", root + "/Docs & Co/moved.txt", false));
    EXPECT_TRUE(c->lockFile(root + "/Docs & Co/moved.txt", 0, ""));
    RecordPtr lockInfo;
    ASSERT_TRUE(c->getFileLockInfo(root + "/Docs & Co/moved.txt", lockInfo));
    EXPECT_TRUE(c->unlockFile(root + "/Docs & Co/moved.txt"));
    EXPECT_TRUE(c->deleteRemoteFile(root + "/Docs & Co", "moved.txt"));
    EXPECT_FALSE(server.item(USER, root + "/Docs & Co/moved.txt", item));
    std::string content;
    // The chain worked on a copy, so the original must still be there with its content after
    // moved.txt is deleted.
    ASSERT_TRUE(server.readFile(USER, root + "/Docs & Co/a b.txt", content));
    EXPECT_EQ("hello", content);

    // Refusals carry the server's message in the last error.
    EXPECT_FALSE(c->remoteFileExists(root + "/gone"));
    EXPECT_EQ("Path does not exist", c->getLastError());
    EXPECT_FALSE(c->deleteRemoteFile(root, "gone"));
    EXPECT_NE("", c->getLastError());
}

// An operation succeeds only when the answer holds exactly one command record whose result is 1;
// the HTTP status does not decide, so a 500 with such a record still counts. A single record also
// supplies the last error on refusal, and in the other cases it ends up empty.
TEST_F(QSConnectorFiles, CommandAnswerRule)
{
    struct Answer
    {
        const char* name;
        std::string body;
        int status;
        bool result;
        std::string lastError;
        // Set for well-formed XML with a record count other than one, so zero records count as
        // well as two. Text that is not XML fails without this log line.
        bool unexpectedLine;
    };
    const Answer answers[] = {
        {"success", XmlAnswer::command("1", "done"), 200, true, "", false},
        {"success despite status 500", XmlAnswer::command("1", "done"), 500, true, "", false},
        {"refused", XmlAnswer::command("0", "no way"), 200, false, "no way", false},
        {"no result field", XmlAnswer().record("command", {{"message", "odd"}}).str(), 200, false, "odd", false},
        {"no record", "<commands><entry/></commands>", 200, false, "", true},
        {"two records",
         XmlAnswer().record("command", {{"result", "1"}}).record("command", {{"result", "1"}}).str(), 200, false, "",
         true},
        {"not XML", "<html>502 Bad Gateway", 502, false, "", false},
    };
    struct Operation
    {
        const char* path;
        std::function<bool(QSConnector&)> call;
    };
    // Pairs each call with the path it must request, since the preset answer is tied to that path.
    // The arguments are arbitrary.
    const Operation operations[] = {
        {"/app/explorer/deletefile", [](QSConnector& c) { return c.deleteRemoteFile("/f", "n"); }},
        {"/app/explorer/createfolder", [](QSConnector& c) { return c.createRemoteFolder("n", "/p", ""); }},
        {"/app/explorer/fileexists", [](QSConnector& c) { return c.remoteFileExists("/f"); }},
        {"/app/explorer/renameormove", [](QSConnector& c) { return c.renameOrMoveRemoteFile("/a", "/b", false); }},
        {"/app/explorer/copyfile", [](QSConnector& c) { return c.copyRemoteFile("/f", "n", "/t"); }},
    };
    auto c = loggedIn();
    for (const Operation& op : operations)
    {
        for (const Answer& a : answers)
        {
            // A new capture for each round keeps a line logged for one answer from counting for
            // the next.
            FerryTest::LogCapture log({"root"});
            // Seeds an old message so that an expected empty last error proves the call cleared
            // it.
            c->setLastError("older");
            answerOnce(op.path, a.body, a.status);
            EXPECT_EQ(a.result, op.call(*c)) << op.path << ": " << a.name;
            EXPECT_EQ(a.lastError, c->getLastError()) << op.path << ": " << a.name;
            EXPECT_EQ(a.unexpectedLine, log.contains(UNEXPECTED)) << op.path << ": " << a.name;
        }
    }
}

TEST_F(QSConnectorFiles, CreateFolderRefusalLevel)
{
    auto c = loggedIn();
    struct Case
    {
        std::string message;
        Poco::Message::Priority priority;
    };
    // The same code gives two log levels depending on its place in the message: at the very start
    // it is logged as an error, after "Error " at index 6 as information.
    const Case cases[] = {{"VQMX-01449 Folder exists", Poco::Message::PRIO_ERROR},
                          {"Error VQMX-01449", Poco::Message::PRIO_INFORMATION}};
    for (const Case& k : cases)
    {
        FerryTest::LogCapture log({"root"});
        answerOnce("/app/explorer/createfolder", XmlAnswer::command("0", k.message));
        EXPECT_FALSE(c->createRemoteFolder("n", "/p", ""));
        EXPECT_EQ(k.message, c->getLastError());
        // Without this flag the test would pass when no matching line is logged, because the
        // priority check would never run.
        bool found = false;
        for (const auto& line : log.lines())
            if (line.text.find("createRemoteFolder: Folder create failed. ") == 0)
            {
                found = true;
                EXPECT_EQ(k.priority, line.priority) << k.message;
            }
        EXPECT_TRUE(found) << k.message;
    }
}

TEST_F(QSConnectorFiles, RenameVariants)
{
    auto c = loggedIn();
    // A refused plain rename leaves no last error.
    answerOnce("/app/explorer/renamefile", XmlAnswer::command("0", "locked"));
    EXPECT_FALSE(c->renameRemoteFile("/f", "a", "b"));
    EXPECT_EQ("", c->getLastError());

    struct Case
    {
        std::string body;
        int result;
    };
    // The result is read as a leading integer: " 7x" gives 7, and "abc" gives 0. A missing record
    // or broken XML also gives 0, so callers cannot tell these from a refusal.
    const Case cases[] = {
        {XmlAnswer::command("2", "queued"), 2},
        {XmlAnswer::command("-1", "busy"), -1},
        {XmlAnswer::command("0", "refused"), 0},
        {XmlAnswer::command(" 7x", ""), 7},
        {XmlAnswer::command("abc", ""), 0},
        {"<r/>", 0},
        {"broken", 0},
    };
    for (const Case& k : cases)
    {
        answerOnce("/app/explorer/renamefile", k.body);
        // Sends a single request and hands back the number as it is, -1 included;
        // renameRemoteFileAsync instead keeps asking while the answer is -1.
        EXPECT_EQ(k.result, c->sendRenameFileRequestAsync("/f", "a", "b", true)) << k.body;
        EXPECT_EQ("", c->getLastError()) << k.body;
    }
    // Drops the requests recorded so far, so that the count and index 0 below refer to the next
    // call alone.
    server.recorder().clear();
    answerOnce("/app/explorer/renamefile", XmlAnswer::command("2", ""));
    EXPECT_EQ(2, c->renameRemoteFileAsync("/f", "a", "b", false));
    ASSERT_EQ(1u, server.recorder().count());
    EXPECT_EQ("path=%2Ff&name=a&newname=b&async=1", requests()[0].body);
}

TEST_F(QSConnectorFiles, AsyncRenamePollsUntilDone)
{
    ASSERT_TRUE(server.putFile(USER, root + "/old.txt", "x"));
    {
        // The inner block releases the state lock before the connector starts sending requests.
        auto lock = server.state().lock();
        server.state().asyncRenameRounds = 3;
    }
    auto c = loggedIn();
    // A pause of 10 ms keeps the test quick, and a limit of two hours cannot end the polling
    // early.
    c->setRenamePollTiming(Poco::Timespan(0, 10000), Poco::Timespan(7200, 0));
    EXPECT_EQ(1, c->renameRemoteFileAsync(root, "old.txt", "new.txt", false));
    // The first round starts the rename; three more find it still running, the last done.
    EXPECT_EQ(4u, server.recorder().forPath("/app/explorer/renamefile").size());
    FerryTest::TreeItem item;
    EXPECT_TRUE(server.item(USER, root + "/new.txt", item));
}

TEST_F(QSConnectorFiles, AsyncRenamePollIsBoundedAndCancellable)
{
    Fault busy = Fault::answer("/app/explorer/renamefile", 200, XmlAnswer::command("-1", "busy"));
    // Keeps the busy answer in place for repeated requests, so the rename never finishes by
    // itself.
    busy.times = -1;
    server.addFault(busy);
    auto c = loggedIn();

    // Gives up once the next pause would pass the limit, answering "not done".
    c->setRenamePollTiming(Poco::Timespan(0, 20000), Poco::Timespan(0, 100000));
    EXPECT_EQ(0, c->renameRemoteFileAsync("/f", "a", "b", false));
    const std::size_t rounds = server.recorder().count();
    EXPECT_GE(rounds, 2u);
    EXPECT_LE(rounds, 6u);

    // A cancel during the pause ends the loop at once.
    server.recorder().clear();
    // With an hour between rounds, the call can only return promptly if the cancel interrupts the
    // pause.
    c->setRenamePollTiming(Poco::Timespan(3600, 0), Poco::Timespan(7200, 0));
    std::atomic<bool> finished{false};
    // A value none of the answers here produce, so the 0 expected below must come from the call.
    int result = -5;
    std::thread poller([&] {
        result = c->renameRemoteFileAsync("/f", "a", "b", false);
        finished = true;
    });
    // Waits until the first request has reached the server, so the cancel cannot come before the
    // call has begun its work.
    while (server.recorder().count() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c->cancel();
    // The join must come before result is read, since it is a plain int written by the other
    // thread.
    poller.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(0, result);
    EXPECT_EQ(1u, server.recorder().count());

    // Cancelled before it starts: one request, no pause.
    EXPECT_TRUE(c->isCancelled());
    // The cancel stays set after the interrupted call and lasts until clearCancel. The hour-long
    // pause is still configured, so a call that ignored the flag would hang here.
    EXPECT_EQ(0, c->renameRemoteFileAsync("/f", "a", "b", false));
    c->clearCancel();
    EXPECT_FALSE(c->isCancelled());
}

// Locking treats the last error differently from the operations in CommandAnswerRule: only a
// single record that refuses replaces it. Success, no record, two records and broken XML all leave
// "older" in place.
TEST_F(QSConnectorFiles, LockAnswersAreReadWhole)
{
    auto c = loggedIn();
    struct Case
    {
        std::string body;
        bool result;
        std::string lastError;
    };
    const Case cases[] = {
        {XmlAnswer::command("1", "ok"), true, "older"},
        {XmlAnswer::command("0", "already locked"), false, "already locked"},
        {"<r/>", false, "older"},
        {XmlAnswer().record("command", {{"result", "1"}}).record("command", {{"result", "1"}}).str(), false, "older"},
        {"no xml", false, "older"},
    };
    for (const Case& k : cases)
    {
        FerryTest::LogCapture log({"root"});
        c->setLastError("older");
        answerOnce("/core/lock", k.body);
        EXPECT_EQ(k.result, c->lockFile("/f", 1, "")) << k.body;
        EXPECT_EQ(k.lastError, c->getLastError()) << k.body;
        // The whole answer body must appear in the log, except for the text that is not XML, where
        // the line is not required.
        EXPECT_TRUE(log.contains("lockFile : DATA = " + k.body) || k.body == "no xml") << k.body;
        EXPECT_FALSE(log.contains(UNEXPECTED)) << k.body;
    }
}
