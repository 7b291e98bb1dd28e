// Uploads that wait for the server, under the tuned settings and the
// program's defaults.
//
// The look before an upload asks the server for its version of the file. An
// answer that no version can have is no answer: the upload goes as it does
// when the server answers nothing usable. An answer that names a version the
// server's own list of changes never brings would keep the edit back at every
// cycle, in silence: the server is asked to send the file's record again, and
// if its answers still disagree after that, the terminal says so once, while
// the local text stays as it is.
//
// An upload into a folder that another machine renamed in the same second is
// refused by the server; the file goes up once the next pass has brought the
// rename. That is a retry, said in one line, not an error.
#include <cctype>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include "worker/UiEvent.h"
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

// What the server says about the file when the client looks right before
// its upload.
struct Answer
{
    const char* name;
    // Fields of the server's true answer replaced by others.
    std::vector<std::pair<std::string, std::string>> odd;
    // The other machine's save lands between the client's server pass and
    // its look: a version the next pass brings.
    bool realSave;
    // No version can be as described: the edit goes up at once.
    bool goesUp;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer)
{
    return out << answer.name;
}

const std::string FILE_NAME = "F/f3.txt";

const std::vector<Answer> ANSWERS = {
    {"a negative size", {{"fullsize", "-5"}}, false, true},
    {"a date before 1970", {{"modifiedepoch", "-86400"}}, false, true},
    {"a size and date before 1970", {{"fullsize", "-5"}, {"modifiedepoch", "-1"}}, false, true},
    {"the path of another file", {{"path", "/ann@example/F/other.txt"}, {"fullsize", "9"}}, false, true},
    {"a date that is no number", {{"modifiedepoch", "yesterday"}}, false, true},
    {"a version the changes never bring", {{"fullsize", "7"}, {"modifiedepoch", "1000000000"}}, false, false},
    {"another machine's save", {}, true, false},
};

class UploadLookAnswer : public FerryTest::LocalToServerFixture,
                         public ::testing::WithParamInterface<std::tuple<Answer, Settings>>
{
protected:
    void SetUp() override { startWith(std::get<1>(GetParam())); }

    std::vector<std::string> conflictCopies()
    {
        std::vector<std::string> out;
        for (Poco::DirectoryIterator it(localPath("F")), end; it != end; ++it)
            if (it.name().compare(0, 12, "f3(Conflict_") == 0)
                out.push_back(readLocal("F/" + it.name()));
        return out;
    }

    std::vector<std::string> told() const { return events.texts(Varmel::Sync::ANSWERS_DISAGREE_EVENT); }
};

} // namespace

TEST_P(UploadLookAnswer, AnEditHeldByTheServersAnswersIsToldOnceAndGoesWhenTheyAgree)
{
    const Answer& answer = std::get<0>(GetParam());
    writeLocal(FILE_NAME, "v1", nextChangeTime());
    ASSERT_TRUE(syncUp());
    ASSERT_EQ("v1", serverRead(FILE_NAME));
    if (!answer.realSave)
        answerLooksOddly(FILE_NAME, answer.odd);
    writeLocal(FILE_NAME, "edited here", nextChangeTime());
    events.clear();

    if (answer.realSave)
    {
        scanLocal();
        pass();
        serverWrite(FILE_NAME, "from the other machine");
        sendLocal();
    }
    // Cycle after cycle, as the loop runs them while the edit waits.
    for (int poll = 0; poll < 6; ++poll)
        cycle();

    EXPECT_EQ("edited here", readLocal(FILE_NAME)) << "the local text stays";
    if (answer.goesUp)
    {
        // Sent at the first cycle, as when the server answers nothing usable.
        EXPECT_EQ("edited here", serverRead(FILE_NAME));
        EXPECT_TRUE(conflictCopies().empty());
        EXPECT_TRUE(server.sync().rechecks(USER).empty());
        EXPECT_TRUE(told().empty());
        return;
    }
    if (answer.realSave)
    {
        // The ordinary case: the other machine's text comes down beside the
        // edit; the server is not asked again and the terminal says nothing.
        EXPECT_EQ(std::vector<std::string>{"from the other machine"}, conflictCopies());
        EXPECT_TRUE(server.sync().rechecks(USER).empty());
        EXPECT_TRUE(told().empty());
        return;
    }

    // The edit waits: nothing is sent over the version the server describes,
    // nothing comes down in its place, and the server was asked once to send
    // the file's record again.
    EXPECT_EQ("v1", serverRead(FILE_NAME));
    EXPECT_TRUE(conflictCopies().empty());
    EXPECT_EQ(std::vector<std::string>{serverPath(FILE_NAME)}, server.sync().rechecks(USER));
    // One line for the terminal in six cycles, naming the file; once it is
    // out, the log no longer says at every cycle what the user was told.
    EXPECT_EQ(std::vector<std::string>{"My Files/" + FILE_NAME}, told());
    const std::string held = "Not sent: the server's version of My Files/" + FILE_NAME + " (";
    int heldLines = 0;
    for (const auto& line : log.lines())
        if (line.priority <= Poco::Message::PRIO_INFORMATION && line.text.compare(0, held.size(), held) == 0)
            ++heldLines;
    EXPECT_LT(heldLines, 3);

    // The server answers alike again: the edit goes up, nothing more is told.
    server.faults().clear();
    cycle();
    EXPECT_EQ("edited here", serverRead(FILE_NAME));
    EXPECT_EQ("edited here", readLocal(FILE_NAME));
    EXPECT_TRUE(conflictCopies().empty());
    EXPECT_EQ(1u, told().size());
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(Answers, UploadLookAnswer,
                         ::testing::Combine(::testing::ValuesIn(ANSWERS),
                                            ::testing::Values(Settings::Tuned, Settings::ProgramDefaults)),
                         [](const ::testing::TestParamInfo<UploadLookAnswer::ParamType>& info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + (std::get<1>(info.param) == Settings::Tuned ? "_Tuned" : "_Defaults");
                         });

namespace {

class UploadIntoRenamedFolder : public FerryTest::LocalToServerFixture, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override { startWith(GetParam()); }
};

} // namespace

// Another machine renames the folder in the second between this client's
// server pass and its upload into it. The server refuses the upload; the
// rename comes down with the next pass and the file goes up after it. A
// retry, said in one line with the server's words; the other files of the
// pass still go, and the login is not in doubt.
TEST_P(UploadIntoRenamedFolder, IsOneLineOfARetryAndTheFileGoesUpAfterTheRename)
{
    writeLocal("F/a.txt", "a", nextChangeTime());
    ASSERT_TRUE(syncUp());
    writeLocal("F/new.txt", "new here", nextChangeTime());
    writeLocal("Z/other.txt", "other", nextChangeTime());
    scanLocal();
    pass();
    serverMove("F", "G");
    log.clear();

    worker->doSendFiles();
    EXPECT_EQ("other", serverRead("Z/other.txt"));
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_TRUE(errorLines().empty()) << ::testing::PrintToString(errorLines());
    EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeUploadError).empty());
    std::vector<FerryTest::LogCapture::Line> said;
    for (const auto& line : log.lines())
        if (line.text.find("new.txt") != std::string::npos && line.priority <= Poco::Message::PRIO_INFORMATION)
            said.push_back(line);
    ASSERT_EQ(1u, said.size()) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(Poco::Message::PRIO_WARNING, said.front().priority);
    EXPECT_NE(std::string::npos, said.front().text.find("Upload failed: target folder not found")) << said.front().text;
    EXPECT_EQ(std::string::npos, said.front().text.find('<')) << said.front().text;
    EXPECT_EQ(std::string::npos, said.front().text.find('\n')) << said.front().text;

    // The rename comes down; the new file goes up where it is then.
    pass();
    worker->sendList().clear();
    cycle();
    EXPECT_EQ("a", readLocal("G/a.txt"));
    const std::string placed = localExists("G/new.txt") ? "G/new.txt" : "F/new.txt";
    EXPECT_EQ("new here", readLocal(placed));
    EXPECT_EQ("new here", serverRead(placed));
    expectInStep();
}

INSTANTIATE_TEST_SUITE_P(BySettings, UploadIntoRenamedFolder,
                         ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return std::string(info.param == Settings::Tuned ? "Tuned" : "Defaults");
                         });
