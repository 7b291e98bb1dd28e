// The operations that post one request and judge its single "command" record:
// every log line (text and priority), result and last error of each, for a
// success, a refusal, an answer with two records, a dropped connection and a
// connector that is not logged in.
#include <functional>
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::XmlAnswer;
using Quellstor::QSConnector;
using Priority = Poco::Message::Priority;

namespace {

// Runs connector commands against scripted answers and compares the complete captured log, the
// result and the last error with what a table row predicts. operations() supplies the rows, sent()
// builds the lines up to the answer, the test appends the lines that judge it, and run() makes the
// call under its own log capture. Logs are compared as whole lists, so an extra, missing or
// reordered line fails. An answer or fault has to be registered before the call that consumes it.
// The later tests do the same for login steps and the asynchronous rename, and the last one
// follows which connection each command uses.
const std::string UNEXPECTED = "Unexpected XML response. More than the expected records received!";

// A log line reduced to what the tests compare. The equality operator lets whole vectors of lines
// be compared in one expectation, with a changed priority counting as much as a changed text.
struct Line
{
    std::string text;
    Priority priority;
    bool operator==(const Line& other) const { return text == other.text && priority == other.priority; }
};

// Found by the test framework through the namespace of Line, so a failed comparison prints
// readable lines. The priority is printed too, because two lines may differ in nothing else.
std::ostream& operator<<(std::ostream& out, const Line& line)
{
    return out << "[" << static_cast<int>(line.priority) << "] " << line.text;
}

// One command and the ways its log and last error differ from those of the others. The rows are
// filled by position, so a field added or moved here has to be added or moved in each row of
// operations() as well.
struct Operation
{
    std::string name;
    std::function<bool(QSConnector&)> call;
    std::string path;                       // the request's path, for faults
    std::vector<std::string> requestLines;  // traced before sending; "URL" stands for the server address
    bool statusLine;                        // "200 OK" traced once the head arrives
    std::string dataLabel;                  // the whole answer traced after this label
    std::string successLine;
    Line refusal;                           // followed by " result=0 message: no way"; empty: no line
    // True: the server's message, "no way", becomes the last error. False, as for renameRemoteFile
    // and applyACL: the refusal leaves the last error as the start of the call left it.
    bool refusalSetsLastError;
    // False for lockFile and unlockFile, which fail on two records without logging an error line
    // about it.
    bool unexpectedLine;
    // True where the error line is followed by a dump of the answer's meta data and records at
    // debug priority.
    bool dumpsUnexpected;
    std::string exceptionLine;
    std::string notLoggedIn;
    // True: the call empties the last error before it does anything else, even the login test.
    // False: an older text survives unless a refusal replaces it.
    bool clearsLastError;
};

class QSConnectorCommand : public FerryTest::ConnectorServerFixture
{
protected:
    // Builds the table anew on each call. Texts are matched character by character, blanks
    // included, so a reworded log message in the connector needs the same change here. Each row
    // expects either the status line or the labelled answer, not both.
    std::vector<Operation> operations() const
    {
        const Priority T = Poco::Message::PRIO_TRACE, E = Poco::Message::PRIO_ERROR,
                       I = Poco::Message::PRIO_INFORMATION;
        return {
            {"deleteRemoteFile", [](QSConnector& c) { return c.deleteRemoteFile("/f", "n m"); },
             "/app/explorer/deletefile", {"URL/app/explorer/deletefile path=%2Ff&name=n%20m"}, true, "",
             "Delete of file n m in folder /f Successful!", {"deleteRemoteFile: Delete failed. ", E}, true, true, true,
             "deleteRemoteFile : Caught Exception No message received", "Not authenticated. Cannot get delete remote file",
             true},
            {"createRemoteFolder", [](QSConnector& c) { return c.createRemoteFolder("new", "/p", "d&1"); },
             "/app/explorer/createfolder", {"URL/app/explorer/createfolder path=%2Fp&name=new&date=d&1"}, true, "",
             "Folder new in Path /p create Successful!", {"createRemoteFolder: Folder create failed. ", I}, true, true,
             false, "createRemoteFolder : Caught Exception No message received",
             "Not authenticated. Cannot create remote folder", true},
            {"remoteFileExists", [](QSConnector& c) { return c.remoteFileExists("/a b"); }, "/app/explorer/fileexists",
             {"URL/app/explorer/fileexists file=%2Fa%20b"}, true, "", "Remote /a b Exists!",
             {"remoteFileExists: the server has no item at /a b;", I}, true, true, false,
             "remoteFileExists : Caught Exception No message received", "Not authenticated. Cannot test remote path",
             true},
            {"renameRemoteFile", [](QSConnector& c) { return c.renameRemoteFile("/f", "a", "b c"); },
             "/app/explorer/renamefile", {"URL/app/explorer/renamefile", "path=%2Ff&name=a&newname=b%20c"}, true, "",
             "Rename Item Successful!", {"Rename Item failed. ", T}, false, true, false, "No message received",
             "Not authenticated. Cannot rename or move file", true},
            {"renameOrMoveRemoteFile", [](QSConnector& c) { return c.renameOrMoveRemoteFile("/a", "/b", true); },
             "/app/explorer/renameormove", {"URL/app/explorer/renameormove fromname=%2Fa&toname=%2Fb&overwrite=1"}, true,
             "", "Rename or Move of File /a to /b Successful!", {"renameOrMoveRemoteFile: Rename or Move failed. ", E},
             true, true, true, "renameOrMoveRemoteFile : Caught Exception No message received",
             "Not authenticated. Cannot rename or move file", true},
            {"copyRemoteFile", [](QSConnector& c) { return c.copyRemoteFile("/f", "n", "/t"); }, "/app/explorer/copyfile",
             {"URL/app/explorer/copyfile", "path=%2Ff&name=n&copyto=%2Ft"}, true, "",
             "Copy  File n in folder /f to /t Successful!", {"copyRemoteFile: Copy failed. ", T}, true, true, false,
             "copyRemoteFile : Caught Exception No message received", "Not authenticated. Cannot copy file", true},
            {"lockFile", [](QSConnector& c) { return c.lockFile("/f", 1, ""); }, "/core/lock",
             {"URL/core/lock path=%2Ff&readlock=1"}, false, "lockFile : DATA = ", "/f : lock successful!", {"", T}, true,
             false, false, "lockFile [No message received]", "Not authenticated. Cannot lock file", false},
            {"unlockFile", [](QSConnector& c) { return c.unlockFile("/f"); }, "/core/unlock",
             {"URL/core/unlock path=%2Ff"}, false, "unlockFile : DATA = ", "Unlock successful!", {"", T}, true, false,
             false, "unlockFile [No message received]", "Not authenticated. Cannot unlock file", false},
            {"applyACL", [](QSConnector& c) { return c.applyACL("/a b", "<acl/>"); }, "/core/applyacl",
             {"URL/core/applyacl?path=%2Fa%20b"}, true, "", "Apply ACL Successful!", {"Apply ACL failed. ", T}, false,
             true, false, "No message received", "Not authenticated. Cannot apply ACL", true},
        };
    }

    // Keeps only text and priority, so nothing else a captured line carries can affect the
    // comparison.
    std::vector<Line> captured(const FerryTest::LogCapture& log) const
    {
        std::vector<Line> out;
        for (const auto& line : log.lines())
            out.push_back({line.text, line.priority});
        return out;
    }

    // The lines up to and including the answer's arrival.
    std::vector<Line> sent(const Operation& op, const std::string& answer, bool answered) const
    {
        std::vector<Line> lines;
        // Taken by value because the placeholder is replaced below while the row itself is const.
        for (std::string text : op.requestLines)
        {
            // The server's address is known only at run time. "URL/core/unlock path=%2Ff" becomes
            // the address followed by "/core/unlock path=%2Ff", while a second request line such
            // as "path=%2Ff&name=n&copyto=%2Ft" stays as it is.
            if (text.compare(0, 3, "URL") == 0)
                text = server.url() + text.substr(3);
            lines.push_back({text, Poco::Message::PRIO_TRACE});
        }
        // On a dropped connection no head and no body arrive, so the request lines are all that is
        // logged before the exception line.
        if (!answered)
            return lines;
        if (op.statusLine)
            lines.push_back({"200 OK", Poco::Message::PRIO_TRACE});
        if (!op.dataLabel.empty())
            lines.push_back({op.dataLabel + answer, Poco::Message::PRIO_TRACE});
        return lines;
    }

    // Runs the operation with the log captured; the last error starts as "older".
    std::vector<Line> run(QSConnector& c, const Operation& op, bool expected, const std::string& lastError)
    {
        // A new capture for each call keeps the lines of the login and of earlier rows out of the
        // comparison.
        FerryTest::LogCapture log({"root"});
        // A marker that tells three outcomes apart: "older" means the call left the last error
        // alone, an empty text that it cleared it, and anything else that it stored a message.
        c.setLastError("older");
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(expected, op.call(c)) << op.name;
        EXPECT_EQ(lastError, c.getLastError()) << op.name;
        return captured(log);
    }
};

} // namespace

TEST_F(QSConnectorCommand, EveryOperationKeepsItsLinesResultAndLastError)
{
    auto c = loggedIn();
    // Both records report success, so the failure expected for this answer comes from their number
    // alone.
    const std::string two =
        XmlAnswer().record("command", {{"result", "1"}}).record("command", {{"result", "1"}}).str();
    for (const Operation& op : operations())
    {
        // The last error expected whenever the call itself stores none, which covers success, two
        // records and a dropped connection.
        const std::string untouched = op.clearsLastError ? "" : "older";

        const std::string success = XmlAnswer::command("1", "done");
        answerOnce(op.path, success);
        std::vector<Line> expected = sent(op, success, true);
        expected.push_back({op.successLine, Poco::Message::PRIO_TRACE});
        EXPECT_EQ(expected, run(*c, op, true, untouched)) << op.name << ": success";

        const std::string refusal = XmlAnswer::command("0", "no way");
        answerOnce(op.path, refusal);
        expected = sent(op, refusal, true);
        // For deleteRemoteFile the line reads "deleteRemoteFile: Delete failed.  result=0 message:
        // no way", with two blanks, one from each part. lockFile and unlockFile have no text here,
        // so their log ends with the traced answer.
        if (!op.refusal.text.empty())
            expected.push_back({op.refusal.text + " result=0 message: no way", op.refusal.priority});
        EXPECT_EQ(expected, run(*c, op, false, op.refusalSetsLastError ? "no way" : untouched))
            << op.name << ": refusal";

        answerOnce(op.path, two);
        expected = sent(op, two, true);
        if (op.unexpectedLine)
            expected.push_back({UNEXPECTED, Poco::Message::PRIO_ERROR});
        // The dump has two headings, then for each of the two records its one field and a row of
        // stars.
        if (op.dumpsUnexpected)
            for (const char* text : {" === META DATA  ===", " === RECORD DATA  ===", "result : 1",
                                     " ********************************** ", "result : 1",
                                     " ********************************** "})
                expected.push_back({text, Poco::Message::PRIO_DEBUG});
        EXPECT_EQ(expected, run(*c, op, false, untouched)) << op.name << ": two records";

        server.addFault(FerryTest::Fault::drop(op.path));
        expected = sent(op, "", false);
        // The exception goes to the log only; the last error is still checked against the
        // untouched value.
        expected.push_back({op.exceptionLine, Poco::Message::PRIO_ERROR});
        EXPECT_EQ(expected, run(*c, op, false, untouched)) << op.name << ": dropped";
    }

    auto out = makeConnector();
    // Removes the requests of the rounds above, so that the count of 0 at the end speaks for the
    // connector without a login alone.
    server.recorder().clear();
    for (const Operation& op : operations())
    {
        // Exactly one line is expected: the login test comes before the request is traced, so no
        // request line may appear.
        EXPECT_EQ(std::vector<Line>{Line({op.notLoggedIn, Poco::Message::PRIO_ERROR})},
                  run(*out, op, false, op.clearsLastError ? "" : "older"))
            << op.name;
    }
    EXPECT_EQ(0u, server.recorder().count());
}

TEST_F(QSConnectorCommand, LoginStepsKeepTheirLines)
{
    const Priority T = Poco::Message::PRIO_TRACE, E = Poco::Message::PRIO_ERROR, D = Poco::Message::PRIO_DEBUG;
    const std::vector<Line> dump = {{" === META DATA  ===", D}, {" === RECORD DATA  ===", D}, {"result : 1", D},
                                    {" ********************************** ", D}, {"result : 1", D},
                                    {" ********************************** ", D}};
    const std::string two =
        XmlAnswer().record("command", {{"result", "1"}}).record("command", {{"result", "1"}}).str();
    // Comes first in each of the four code cases, the dropped one included, so it is logged before
    // the request is sent. The device cases do not have it.
    const Line display{" RMC Display Name = Ferry Link", D};
    struct Case
    {
        std::string name;
        std::function<bool(QSConnector&)> call;
        std::string path;
        std::string answer;     // empty: the connection is dropped
        bool result;
        std::vector<Line> lines;
    };
    const auto device = [](QSConnector& c) { return c.requestDeviceAccess(); };
    const auto code = [](QSConnector& c) { return c.do2FAVerification("123"); };
    // The dump is appended to the error line below. Unlike the code cases, the device cases expect
    // no "200 OK" line.
    std::vector<Line> unexpectedDevice{{"Unexpected XML response for requestdeviceaccess. Record count other than 1!", E}};
    unexpectedDevice.insert(unexpectedDevice.end(), dump.begin(), dump.end());
    std::vector<Line> unexpectedCode{
        display, {"200 OK", T}, {"Unexpected XML response for 2falogin. More than the expected records received!", E}};
    unexpectedCode.insert(unexpectedCode.end(), dump.begin(), dump.end());
    const Case cases[] = {
        {"device code wanted", device, "/core/requestdeviceaccess", XmlAnswer::command("1", "enter code"), true,
         {{"Authorization submitted. Require User Auth code", D}}},
        {"device refused", device, "/core/requestdeviceaccess", XmlAnswer::command("0", "no way"), false,
         {{"Authorization  failed.  result=0 message: no way", E}}},
        {"device two records", device, "/core/requestdeviceaccess", two, false, unexpectedDevice},
        {"device dropped", device, "/core/requestdeviceaccess", "", false, {{"No message received", E}}},
        {"code accepted", code, "/core/2falogin", XmlAnswer::command("1", "ok"), true,
         {display, {"200 OK", T}, {"2FA Login successful!", T}}},
        {"code refused", code, "/core/2falogin", XmlAnswer::command("0", "no way"), false,
         {display, {"200 OK", T}, {"2FA login failed.  result=0 message: no way", E}}},
        {"code two records", code, "/core/2falogin", two, false, unexpectedCode},
        {"code dropped", code, "/core/2falogin", "", false, {display, {"No message received", E}}},
    };
    for (const Case& k : cases)
    {
        // A new connector for each case, so that a flag or error left by one case cannot influence
        // the next.
        auto c = makeConnector();
        if (k.answer.empty())
            server.addFault(FerryTest::Fault::drop(k.path));
        else
            answerOnce(k.path, k.answer);
        // Started after the connector is built, so lines logged during construction are not part
        // of the expectation.
        FerryTest::LogCapture log({"root"});
        EXPECT_EQ(k.result, k.call(*c)) << k.name;
        EXPECT_EQ(k.lines, captured(log)) << k.name;
    }
}

TEST_F(QSConnectorCommand, AsyncRenameKeepsItsLines)
{
    const Priority T = Poco::Message::PRIO_TRACE, E = Poco::Message::PRIO_ERROR;
    // Traced in each case, whatever the answer. The body is that of the plain rename with
    // "&async=1" added.
    const std::vector<Line> request = {{server.url() + "/app/explorer/renamefile", T},
                                       {"path=%2Ff&name=a&newname=b&async=1", T}};
    struct Case
    {
        std::string answer;     // empty: the connection is dropped
        // 1 for success and -1 when the server answers -1, which adds no line after the status. A
        // refusal, two records and a dropped connection all give 0.
        int result;
        std::vector<Line> after;
    };
    const Case cases[] = {
        {XmlAnswer::command("1", "done"), 1, {{"200 OK", T}, {"Rename Item Successful!", T}}},
        {XmlAnswer::command("-1", "busy"), -1, {{"200 OK", T}}},
        {XmlAnswer::command("0", "no"), 0, {{"200 OK", T}, {"Rename Item failed.  result=0 message: no", T}}},
        {XmlAnswer().record("command", {{"result", "1"}}).record("command", {{"result", "1"}}).str(), 0,
         {{"200 OK", T}, {UNEXPECTED, E}}},
        {"", 0, {{"No message received", E}}},
    };
    auto c = loggedIn();
    for (const Case& k : cases)
    {
        if (k.answer.empty())
            server.addFault(FerryTest::Fault::drop("/app/explorer/renamefile"));
        else
            answerOnce("/app/explorer/renamefile", k.answer);
        FerryTest::LogCapture log({"root"});
        c->setLastError("older");
        EXPECT_EQ(k.result, c->sendRenameFileRequestAsync("/f", "a", "b", true)) << k.answer;
        // Empty in each case: "older" is cleared, and the message of a refusal goes to the log but
        // is not stored here.
        EXPECT_EQ("", c->getLastError());
        std::vector<Line> expected = request;
        expected.insert(expected.end(), k.after.begin(), k.after.end());
        EXPECT_EQ(expected, captured(log)) << k.answer;
    }
}

// A connector that keeps its connection sends its commands one after another
// over one, a refusal included; a connection the server dropped under a
// command is never used again. Without it, every command has its own.
TEST_F(QSConnectorCommand, CommandsOfAConnectorThatKeepsItsConnectionShareOne)
{
    auto c = loggedIn();
    const std::string folder = std::string("/") + USER;
    // Reads the recorder again on each call, so the result follows later requests and a clear().
    // Two requests with the same client value came over the same connection.
    auto clients = [this] {
        std::vector<std::string> seen;
        for (const auto& request : requests())
            seen.push_back(request.client);
        return seen;
    };

    ASSERT_TRUE(c->createRemoteFolder("a", folder, "d"));
    ASSERT_TRUE(c->remoteFileExists(folder + "/a"));
    // Has to stop the test on a wrong count, because the next line indexes both entries. The login
    // is not among the recorded requests.
    ASSERT_EQ(2u, clients().size());
    EXPECT_NE(clients()[0], clients()[1]);

    c->keepTransferConnection(true);
    server.recorder().clear();
    ASSERT_TRUE(c->createRemoteFolder("b", folder, "d"));
    // The refusal sits between successful commands to show that it does not cost the connector its
    // connection.
    answerOnce("/app/explorer/createfolder", XmlAnswer::command("0", "no way"));
    EXPECT_FALSE(c->createRemoteFolder("c", folder, "d"));
    EXPECT_EQ("no way", c->getLastError());
    ASSERT_TRUE(c->createRemoteFolder("d", folder, "d"));
    ASSERT_TRUE(c->remoteFileExists(folder + "/d"));
    ASSERT_EQ(4u, clients().size());
    for (const std::string& client : clients())
        EXPECT_EQ(clients()[0], client);

    const std::string kept = clients()[0];
    server.addFault(FerryTest::Fault::drop("/app/explorer/createfolder"));
    EXPECT_FALSE(c->createRemoteFolder("e", folder, "d"));
    // Drops the failed request from the record, so that entry 0 below is the command sent after
    // the loss.
    server.recorder().clear();
    ASSERT_TRUE(c->createRemoteFolder("f", folder, "d"));
    ASSERT_EQ(1u, clients().size());
    EXPECT_NE(kept, clients()[0]);
}
