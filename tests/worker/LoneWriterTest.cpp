// What a folder's delta shows of who wrote the files a client sent: only an
// answer that carries every version of its window, each once, of one peer,
// tells that a file's record is its only change since the status posted.
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "worker/LoneWriter.h"

using Varmel::Sync::LoneWriter;

namespace {

struct Rec
{
    const char* path;
    const char* version;
    const char* peer;
};

struct Answer
{
    const char* name;
    std::string posted;
    std::vector<Rec> records;
    std::string remote;
    std::string full;
    std::string peer;
    // Whether "/ann/a.txt", sent by the client, had no change but its record's.
    bool alone;
};

const std::set<std::string> SENT = {"/ann/a.txt", "/ann/b.txt"};

const Answer ANSWERS[] = {
    {"EveryVersionOnce", "server,10;",
     {{"/ann/D", "11", "server"}, {"/ann/a.txt", "13", "server"}, {"/ann/x.txt", "12", "server"}},
     "server,13;", "server,13;", "server", true},
    // A version no record carries: a change that a later one overtook.
    {"AVersionMissing", "server,10;", {{"/ann/a.txt", "13", "server"}, {"/ann/x.txt", "12", "server"}},
     "server,13;", "server,13;", "server", false},
    // Clock readings: versions between stamps go unused.
    {"ClockStamps", "server,16999999990000000;",
     {{"/ann/a.txt", "17000000000000000", "server"}, {"/ann/b.txt", "17000000000000070", "server"}},
     "server,17000000000000070;", "server,17000000000000070;", "server", false},
    {"AVersionTwice", "server,10;",
     {{"/ann/a.txt", "11", "server"}, {"/ann/x.txt", "11", "server"}, {"/ann/y.txt", "13", "server"}},
     "server,13;", "server,13;", "server", false},
    {"AVersionOutsideTheWindow", "server,10;", {{"/ann/a.txt", "11", "server"}, {"/ann/x.txt", "14", "server"}},
     "server,12;", "server,12;", "server", false},
    {"ARecordOfAnotherPeer", "server,10;", {{"/ann/a.txt", "11", "server"}, {"/ann/x.txt", "12", "mirror"}},
     "server,12;", "server,12;", "server", false},
    {"AnUnreadableVersion", "server,10;", {{"/ann/a.txt", "11", "server"}, {"/ann/x.txt", "twelve", "server"}},
     "server,12;", "server,12;", "server", false},
    {"SeveralPeersPosted", "mirror,4;server,10;", {{"/ann/a.txt", "11", "server"}}, "server,11;", "server,11;",
     "server", false},
    {"SeveralPeersReached", "server,10;", {{"/ann/a.txt", "11", "server"}}, "mirror,4;server,11;",
     "mirror,4;server,11;", "server", false},
    {"AnotherPeerNamed", "server,10;", {{"/ann/a.txt", "11", "server"}}, "server,11;", "server,11;", "mirror",
     false},
    // A page: the rest of the window is still to come.
    {"APage", "server,10;", {{"/ann/a.txt", "11", "server"}}, "server,11;", "server,13;", "server", false},
    {"TwoRecordsOfTheFile", "server,10;", {{"/ann/a.txt", "11", "server"}, {"/ann/a.txt", "12", "server"}},
     "server,12;", "server,12;", "server", false},
    // Nothing held yet: the window opens at the server's first version.
    {"NothingPosted", "", {{"/ann", "1", "server"}, {"/ann/a.txt", "2", "server"}}, "server,2;", "server,2;",
     "server", true},
    {"NothingPostedAndACounterStartedLater", "", {{"/ann/a.txt", "41", "server"}}, "server,41;", "server,41;",
     "server", false},
    {"NoPeerNamed", "server,10;", {{"/ann/a.txt", "11", "server"}}, "server,11;", "server,11;", "", true},
    {"FileNotInTheAnswer", "server,10;", {{"/ann/x.txt", "11", "server"}}, "server,11;", "server,11;", "server",
     false},
};

std::ostream& operator<<(std::ostream& out, const Answer& answer)
{
    return out << answer.name;
}

void read(LoneWriter& writer, const Answer& answer, const std::set<std::string>& sent = SENT)
{
    writer.answerStarts(answer.posted, sent);
    for (const Rec& rec : answer.records)
        writer.record({{"fullpath", rec.path}, {"updateversion", rec.version}, {"updatepeer", rec.peer}});
    writer.answerEnds(answer.remote, answer.full, answer.peer);
}

const Answer& named(const std::string& name)
{
    for (const Answer& answer : ANSWERS)
        if (name == answer.name)
            return answer;
    throw std::invalid_argument(name);
}

class LoneWriterAnswer : public ::testing::TestWithParam<Answer>
{
};

} // namespace

TEST_P(LoneWriterAnswer, TellsOnlyFromAWindowWithEveryVersionOnce)
{
    LoneWriter writer;
    writer.folderPassStarts();
    read(writer, GetParam());
    EXPECT_EQ(GetParam().alone, writer.onlyChangeSincePosted("/ann/a.txt"));
    EXPECT_FALSE(writer.onlyChangeSincePosted("/ann/x.txt")) << "a file this client did not send";
    EXPECT_FALSE(writer.onlyChangeSincePosted("/ann/b.txt")) << "a file sent that the answer does not carry";
}

INSTANTIATE_TEST_SUITE_P(Answers, LoneWriterAnswer, ::testing::ValuesIn(ANSWERS),
                         [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

// Only the folder's first answer of a pass opens its window before the
// uploads; nothing sent, or an answer not read whole, tells nothing.
TEST(LoneWriterTest, OnlyTheFirstWholeAnswerOfAPassWithFilesSentTells)
{
    const Answer& whole = ANSWERS[0];
    LoneWriter writer;
    writer.folderPassStarts();
    read(writer, whole);
    ASSERT_TRUE(writer.onlyChangeSincePosted("/ann/a.txt"));
    read(writer, whole);
    EXPECT_FALSE(writer.onlyChangeSincePosted("/ann/a.txt")) << "a later answer of the pass";

    writer.folderPassStarts();
    read(writer, whole, {});
    EXPECT_FALSE(writer.onlyChangeSincePosted("/ann/a.txt")) << "nothing sent";

    writer.folderPassStarts();
    writer.answerStarts(whole.posted, SENT);
    for (const Rec& rec : whole.records)
        writer.record({{"fullpath", rec.path}, {"updateversion", rec.version}, {"updatepeer", rec.peer}});
    EXPECT_FALSE(writer.onlyChangeSincePosted("/ann/a.txt")) << "an answer not accepted";
    writer.folderPassStarts();
    EXPECT_FALSE(writer.onlyChangeSincePosted("/ann/a.txt")) << "a new pass";
}

// An echo whose creation and update stamps are one, of one peer, had a
// single write, the upload that made it: with clock stamps too, but only in
// a whole answer with no other record of its path.
TEST(LoneWriterTest, AnEchoMadeByItsOnlyWriteTellsWhateverTheStamps)
{
    struct Echo
    {
        const char* name;
        long long created;
        const char* createPeer;
        long long updated;
        const char* updatePeer;
        bool made;
    };
    const Echo echoes[] = {
        {"MadeAndNotChanged", 17000000000000070, "server", 17000000000000070, "server", true},
        {"ChangedAfterItWasMade", 17000000000000070, "server", 17000000000000090, "server", false},
        {"StampsOfTwoPeers", 17000000000000070, "mirror", 17000000000000070, "server", false},
        {"NoPeer", 17000000000000070, "", 17000000000000070, "", false},
        {"NoStamp", 0, "server", 0, "server", false},
    };
    const Answer& clock = named("ClockStamps");
    for (const Echo& e : echoes)
    {
        Varmel::DataSync::DataSyncRecord echo;
        echo.createVersion = e.created;
        echo.createPeer = e.createPeer;
        echo.updateVersion = e.updated;
        echo.updatePeer = e.updatePeer;
        LoneWriter writer;
        writer.folderPassStarts();
        read(writer, clock);
        EXPECT_EQ(e.made, writer.madeByItsOnlyWrite("/ann/a.txt", echo)) << e.name;
        EXPECT_FALSE(writer.madeByItsOnlyWrite("/ann/x.txt", echo)) << e.name << ": a file not sent";
    }

    Varmel::DataSync::DataSyncRecord made;
    made.createVersion = made.updateVersion = 17000000000000070;
    made.createPeer = made.updatePeer = "server";
    LoneWriter writer;
    writer.folderPassStarts();
    read(writer, named("TwoRecordsOfTheFile"));
    EXPECT_FALSE(writer.madeByItsOnlyWrite("/ann/a.txt", made)) << "another record of its path";
    writer.folderPassStarts();
    read(writer, named("APage"));
    EXPECT_FALSE(writer.madeByItsOnlyWrite("/ann/a.txt", made)) << "a page";
    writer.folderPassStarts();
    read(writer, clock);
    read(writer, clock);
    EXPECT_FALSE(writer.madeByItsOnlyWrite("/ann/a.txt", made)) << "a later answer of the pass";
}
