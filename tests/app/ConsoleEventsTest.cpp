// The lines the console prints for user-interface events: a delete approval
// that holds something back, a refused login or a server that cannot be
// reached once until a login is accepted, and that login; the end of a
// condition told before; a line the output refused does not silence the ones
// after it.
#include <algorithm>
#include <mutex>
#include <sstream>
#include <gtest/gtest.h>
#include <Poco/LocalDateTime.h>

#include "app/ConsoleEvents.h"
#include "worker/UiEvent.h"

using Varmel::Sync::ConsoleEventLines;

TEST(ConsoleEventsTest, OnlyAnApprovalThatHoldsSomethingIsPrinted)
{
    const struct
    {
        int code;
        const char* text;
        int changes;
        bool printed;
    } cases[] = {
        {6, "7 deleted or emptied items wait for approval", 8, true},
        {6, "1 deleted or emptied item waits for approval", 1, true},
        {6, "0 deleted or emptied items wait for approval", 0, false},
        {6, "", 0, false},
        {4, "Failed to download file(s); check the Activity Log for details.", 2, false},
        {10, "Uploading Changes", 12, false},
    };
    for (const auto& c : cases)
    {
        std::ostringstream out;
        std::mutex lock;
        ConsoleEventLines lines(out, lock);
        lines.uiPostEvent(c.code, c.text, c.changes, false);
        const std::string expected = c.printed ? ConsoleEventLines::approvalLine(c.text) + "\n" : std::string();
        EXPECT_EQ(expected, out.str()) << c.code << " " << c.text;
    }
    EXPECT_EQ(0u,
              ConsoleEventLines::approvalLine("7 deleted or emptied items wait for approval")
                  .find("Delete approval needed: 7 deleted or emptied items wait for approval and are not sent"));
}

// Output redirected to a file on a disk that fills up: the line the disk
// refuses is lost, and the lines after it are printed once there is room.
TEST(ConsoleEventsTest, LinesArePrintedAgainOnceTheOutputTakesThemAgain)
{
    struct FullUntilFreed : std::stringbuf
    {
        bool full = false;
        std::streamsize xsputn(const char* text, std::streamsize n) override
        {
            return full ? 0 : std::stringbuf::xsputn(text, n);
        }
        int overflow(int c) override { return full ? traits_type::eof() : std::stringbuf::overflow(c); }
    } buffer;
    std::ostream out(&buffer);
    std::mutex lock;
    ConsoleEventLines lines(out, lock);

    buffer.full = true;
    lines.uiPostEvent(6, "7 deletion(s) wait for approval", 7, false);
    buffer.full = false;
    lines.uiPostEvent(6, "8 deletion(s) wait for approval", 8, false);
    Varmel::Sync::writeConsoleLine(out, "Stopping Sync...");
    EXPECT_EQ(ConsoleEventLines::approvalLine("8 deletion(s) wait for approval") + "\nStopping Sync...\n",
              buffer.str());
}

// A refused login and a server that cannot be reached are each printed once
// until a login is accepted, with when the next try comes; the accepted login
// that ends either is printed too. A first login that works says nothing.
TEST(ConsoleEventsTest, LoginTroubleIsPrintedOnceWithTheNextTryAndItsEndToo)
{
    using Varmel::Sync::LOGIN_ACCEPTED_EVENT;
    using Varmel::Sync::LOGIN_REFUSED_EVENT;
    using Varmel::Sync::NO_LOGIN_RETRY;
    using Varmel::Sync::SERVER_UNREACHABLE_EVENT;
    const std::string url = "https://files.example.com";
    // 13:55 local time, whatever the machine's zone.
    const Poco::Timestamp now = Poco::LocalDateTime(2024, 1, 15, 13, 55, 0).utc().timestamp();
    std::ostringstream out;
    std::mutex lock;
    ConsoleEventLines lines(out, lock, [now] { return now; });
    lines.setLoginAdvice("Move the data folder aside.");

    const std::string refused = "Login refused: the server refused the account \"ann\" or its password; nothing is "
                                "synced until it logs in again. Next try about 14:35 (in 40 minutes); a restart of "
                                "the program tries at once. Move the data folder aside.\n";
    const std::string refusedAtStart = "Login refused: the server refused the account \"ann\" or its password; "
                                       "nothing is synced until it logs in again. The program tries again when it "
                                       "is restarted. Move the data folder aside.\n";
    const std::string away = "Server not reachable: " + url +
                             " (Connection refused: files.example.com:443); nothing is synced until it answers. Next "
                             "try about 14:03 (in 8 minutes); a restart of the program tries at once.\n";
    const std::string awayWithoutCause = "Server not reachable: " + url +
                                         " (no usable answer); nothing is synced until it answers. Next try about "
                                         "13:55 (in 4 seconds); a restart of the program tries at once.\n";
    const std::string back = "Logged in to the server at " + url + " again; syncing resumes.\n";
    const std::string refusal = "Connection refused: files.example.com:443";

    const struct
    {
        int code;
        std::string text;
        int level;
        std::string printed;
    } steps[] = {
        {LOGIN_ACCEPTED_EVENT, url, 0, ""}, // a first login that works
        {SERVER_UNREACHABLE_EVENT, url + "\n" + refusal, 480, away},
        {SERVER_UNREACHABLE_EVENT, url + "\n" + refusal, 480, ""}, // the next try
        {7, "", 0, ""},
        {LOGIN_ACCEPTED_EVENT, url, 0, back},
        {LOGIN_ACCEPTED_EVENT, url, 0, ""},
        {LOGIN_REFUSED_EVENT, "ann", 2400, refused},
        {LOGIN_REFUSED_EVENT, "ann", 2400, ""},
        {SERVER_UNREACHABLE_EVENT, url + "\n", 4, awayWithoutCause}, // another trouble: a line of its own
        {LOGIN_REFUSED_EVENT, "ann", NO_LOGIN_RETRY, refusedAtStart},  // a worker started anew
        {LOGIN_ACCEPTED_EVENT, url, 0, back},
    };
    for (const auto& step : steps)
    {
        out.str("");
        lines.uiPostEvent(step.code, step.text, step.level, false);
        EXPECT_EQ(step.printed, out.str()) << step.code << " " << step.text;
    }
}

TEST(ConsoleEventsTest, WaitsAreSaidInTheUnitThatFitsThem)
{
    const std::pair<int, const char*> cases[] = {
        {0, "0 seconds"},      {1, "1 second"},      {4, "4 seconds"},          {99, "99 seconds"},
        {100, "2 minutes"},    {480, "8 minutes"},   {2399, "40 minutes"},      {5940, "99 minutes"},
        {6000, "1 hour 40 minutes"}, {7200, "2 hours"}, {7260, "2 hours 1 minute"}, {86400, "24 hours"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ConsoleEventLines::waitText(c.first)) << c.first;
}

// A selective-sync entry that names no folder of the server is printed as
// it comes (the worker posts each once), with the path an entry without a
// leading "/" may have meant; a list that names none says that nothing is
// synced and when the server is asked again.
TEST(ConsoleEventsTest, SelectiveSyncEntriesTheServerDoesNotHaveArePrinted)
{
    using Varmel::Sync::CHOSEN_FOLDER_LEFT_OUT_EVENT;
    using Varmel::Sync::NO_CHOSEN_FOLDER_EVENT;
    const Poco::Timestamp now = Poco::LocalDateTime(2024, 1, 15, 13, 55, 0).utc().timestamp();
    std::ostringstream out;
    std::mutex lock;
    ConsoleEventLines lines(out, lock, [now] { return now; });

    lines.uiPostEvent(CHOSEN_FOLDER_LEFT_OUT_EVENT, "/ann/Nope", 0, false);
    lines.uiPostEvent(CHOSEN_FOLDER_LEFT_OUT_EVENT, "Docs\n/ann/Docs", 0, false);
    lines.uiPostEvent(NO_CHOSEN_FOLDER_EVENT, "Docs|/ann/Nope", 480, false);
    EXPECT_EQ("Selective sync: /ann/Nope in limitfolders is not a folder on the server, left out.\n"
              "Selective sync: Docs in limitfolders is not a folder on the server, left out (a server path begins "
              "with \"/\" and the account's folder, such as /ann/Docs).\n"
              "Selective sync: nothing is synced, as no entry of limitfolders (Docs|/ann/Nope) names a folder on the "
              "server; mend the list in syncconconfig.xml and restart. Next try about 14:03 (in 8 minutes); a restart "
              "of the program tries at once.\n",
              out.str());
}

// A synced folder, or the sync folder itself, found to be a link: one line,
// posted once when it is found, naming it and saying what waits and what
// comes back; the line does not blame the server.
TEST(ConsoleEventsTest, AFolderThatIsALinkNowIsNamedWithWhatWaitsForIt)
{
    const struct
    {
        const char* path;
        const char* printed;
    } cases[] = {
        {"My Files/Docs",
         "The synced folder \"My Files/Docs\" is a link now, not a folder: nothing behind it is synced. Changes made "
         "on the server below it wait and arrive once a real folder is back in its place; what that folder lacks "
         "then comes back from the server, nothing is deleted there.\n"},
        {"My Files",
         "The sync folder \"My Files\" is a link now, not a folder: nothing behind it is synced. Changes made on the "
         "server below it wait and arrive once a real folder is back in its place; what that folder lacks then "
         "comes back from the server, nothing is deleted there.\n"},
    };
    for (const auto& c : cases)
    {
        std::ostringstream out;
        std::mutex lock;
        ConsoleEventLines lines(out, lock);
        lines.uiPostEvent(Varmel::Sync::LINKED_FOLDER_EVENT, c.path, 0, false);
        EXPECT_EQ(c.printed, out.str());
    }
}

// A change that waits because the server's answers about its file disagree:
// one line naming the file, saying why it waits, that the local text stays,
// and what the user can do.
TEST(ConsoleEventsTest, AChangeHeldByDisagreeingServerAnswersIsNamedWithWhatToDo)
{
    std::ostringstream out;
    std::mutex lock;
    ConsoleEventLines lines(out, lock);
    lines.uiPostEvent(Varmel::Sync::ANSWERS_DISAGREE_EVENT, "My Files/F/f3.txt", 0, false);
    EXPECT_EQ("The change to \"My Files/F/f3.txt\" waits: the server's answers about this file disagree (it names a "
              "version of it that its list of changes does not bring, also when asked again), so the change is not "
              "sent over that version. The file here stays as it is and goes up once the answers agree. To send it "
              "now, save a copy under another name in the sync folder; the server's administrator can check the "
              "file on the server.\n",
              out.str());
}

// An upload the server keeps cutting off: one line naming the file, why it
// is cut, when it is tried next and how it ends.
TEST(ConsoleEventsTest, AnUploadTheServerKeepsCuttingOffIsNamedWithWhatHappensToIt)
{
    std::ostringstream out;
    std::mutex lock;
    ConsoleEventLines lines(out, lock);
    lines.uiPostEvent(Varmel::Sync::UPLOAD_CUT_EVENT, "My Files/Up/p.bin", 75, false);
    EXPECT_EQ("The upload of \"My Files/Up/p.bin\" keeps being cut off by the server: it refuses a later piece after "
              "taking in the ones before, as it does when another machine sends the same file at the same time, and "
              "each start of one upload cuts the other. This client now waits longer before each new try (the next "
              "in about 75 seconds), so that one of them lands; the other text then comes down beside its author's "
              "file as a conflict copy. Nothing needs doing unless it goes on.\n",
              out.str());
}

namespace {

// What a terminal that has shown nothing yet prints for one event.
std::string printedFor(int code, const std::string& text, int value = 0)
{
    std::ostringstream out;
    std::mutex lock;
    ConsoleEventLines lines(out, lock);
    lines.uiPostEvent(code, text, value, false);
    return out.str();
}

// An event and the line printed for it.
struct Printed
{
    int code;
    const char* text;
    int value;
    const char* printed;
};

} // namespace

// Removals that go with a slow look at the server, or wait as it cannot be
// read, are named with their sync folder and what it means for them.
TEST(ConsoleEventsTest, RemovalsWithSlowOrUnreadLooksAreNamedWithWhatItMeans)
{
    EXPECT_EQ("Removals from \"My Files\" go with a slow answer: the server's list of changes took 5000 ms to arrive "
              "three times in a row, where up to 130 ms is usual on this link. A file another machine saves there "
              "while such an answer is on its way can be removed with them; they go on so while the answers stay "
              "slow.\n",
              printedFor(Varmel::Sync::LOOKS_STALL_EVENT, "My Files\n130", 5000));
    EXPECT_EQ("Removals from \"Shared with Me\" wait: the server's list of changes there could not be read to see "
              "what they would take with them. Nothing is removed meanwhile; they go at a later pass that can read "
              "it.\n",
              printedFor(Varmel::Sync::LOOK_FAILED_EVENT, "Shared with Me"));
}

// A condition the terminal told of that clears is told too, once, as the
// worker and the scan post each end once; the line says what it means now.
TEST(ConsoleEventsTest, EachToldConditionThatClearsIsSaid)
{
    const Printed cases[] = {
        {Varmel::Sync::FOLDER_BACK_EVENT, "My Files/Docs", 0,
         "The synced folder \"My Files/Docs\" is a real folder again, no longer a link: it syncs as before.\n"},
        {Varmel::Sync::FOLDER_BACK_EVENT, "My Files", 0,
         "The sync folder \"My Files\" is a real folder again, no longer a link: it syncs as before.\n"},
        {Varmel::Sync::CHOSEN_FOLDER_FOUND_EVENT, "/ann/Nope", 0,
         "Selective sync: /ann/Nope in limitfolders is a folder on the server now and is synced.\n"},
        {Varmel::Sync::DELETE_APPROVAL_ENDED_EVENT,
         "the held deletions no longer wait (their items are back in the sync folder, or were removed on the server "
         "too); this client removed none of them on the server",
         0,
         "Delete approval no longer needed: the held deletions no longer wait (their items are back in the sync "
         "folder, or were removed on the server too); this client removed none of them on the server.\n"},
        {Varmel::Sync::DELETE_APPROVAL_ENDED_EVENT,
         "the 5 deletions still waiting go to the server: the changed files are now under 10% of the synced files", 5,
         "Delete approval no longer needed: the 5 deletions still waiting go to the server: the changed files are now "
         "under 10% of the synced files.\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.printed, printedFor(c.code, c.text, c.value)) << c.code << " " << c.text;
}

// A folder removed here that comes back because another machine saved into it
// is named, with how many items came back and what the user can do.
TEST(ConsoleEventsTest, AFolderThatComesBackIsNamedWithHowManyItems)
{
    std::ostringstream out;
    std::mutex lock;
    ConsoleEventLines lines(out, lock);
    lines.uiPostEvent(Varmel::Sync::FOLDER_COMES_BACK_EVENT, "My Files/D", 387, false);
    lines.uiPostEvent(Varmel::Sync::FOLDER_COMES_BACK_EVENT, "My Files/E", 1, false);
    // The removal of what else it held waits for delete approval.
    lines.uiPostEvent(Varmel::Sync::FOLDER_COMES_BACK_EVENT, "My Files/F", 2, true);
    const std::string saved = " into it on the server meanwhile. What it saved is kept and comes here; ";
    const std::string removed = "the rest of what the folder held is removed.";
    const std::string waits = "the removal of the rest of what the folder held waits for delete approval (see "
                              "\"Delete approval needed\").";
    const std::string end = " Remove the folder again once you have looked at what came back, if it is not wanted.\n";
    EXPECT_EQ("The folder \"My Files/D\", removed or renamed here, comes back: another machine saved 387 items" +
                  saved + removed + end +
                  "The folder \"My Files/E\", removed or renamed here, comes back: another machine saved 1 item" +
                  saved + removed + end +
                  "The folder \"My Files/F\", removed or renamed here, comes back: another machine saved 2 items" +
                  saved + waits + end,
              out.str());
}

// A conflict copy is named once with why it was made and what the user can
// do; the reasons a copy holds the server's version leave the local file as
// it is, the others say what the copy holds.
TEST(ConsoleEventsTest, AConflictCopyIsNamedWithWhyItWasMade)
{
    const std::string copy = "My Files/Docs/report(Conflict_2021-03-04 13-05-06).docx";
    const std::string file = "My Files/Docs/report.docx";
    const std::string keepOrTake = " Your file stays as it is and is not sent while the copy lies beside it. To keep "
                                   "yours, delete the copy (the file is then sent); to keep the server's, rename the "
                                   "copy to \"report.docx\".\n";
    const struct
    {
        int why;
        std::string line;
    } cases[] = {
        {Varmel::Sync::CHANGED_ON_BOTH_SIDES,
         "\"" + file +
             "\" changed here since the last sync and on the server too; the server's version is in the copy." +
             keepOrTake},
        {Varmel::Sync::NEVER_SYNCED_HERE,
         "a file \"" + file + "\" that was never synced stood here when the server's file of that name arrived, and "
                              "the server's version is in the copy." + keepOrTake},
        {Varmel::Sync::UPLOADS_CROSSED,
         "another machine saved \"" + file + "\" at about the time this one sent it, and its upload landed after this "
                                            "one's; the other machine's text is in the copy." + keepOrTake},
        {Varmel::Sync::EDIT_OF_READ_ONLY_ITEM,
         "\"" + file + "\" is read-only on the server, so your edit cannot be sent: the server's version is back in "
                       "place and your edit is in the copy."},
        {Varmel::Sync::LOCAL_FOLDER_IN_THE_WAY,
         "the server holds a file \"" + file + "\" where this folder stood: the file takes its place, and your folder "
                                             "is kept under the copy's name and synced under it"},
    };
    for (const auto& c : cases)
    {
        std::ostringstream out;
        std::mutex lock;
        ConsoleEventLines lines(out, lock);
        lines.uiPostEvent(Varmel::Sync::CONFLICT_COPY_EVENT, copy + "\n" + file, c.why, false);
        const std::string expected = "Conflict copy \"" + copy + "\" made: " + c.line;
        const std::string printed = out.str();
        EXPECT_EQ(expected, printed.substr(0, expected.size())) << c.why;
        EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << c.why;
    }
}

// What the server's checksum leaves the user to act on: a file whose uploads
// the server kept storing otherwise, named with what became of it; a
// checksum the client cannot use, said with what it means and whom to ask.
TEST(ConsoleEventsTest, WhatTheServersChecksumLeavesToTheUserIsSaid)
{
    const Printed cases[] = {
        {Varmel::Sync::SENDS_NOT_STORED_EVENT, "My Files/R/w.bin", 3,
         "\"My Files/R/w.bin\" was sent 3 times, and each time the server stored other bytes than were sent "
         "(another machine's upload of the same file at the same moment, say): it is sent no more over them. The "
         "file here stays as it is and the server's version comes down beside it as a conflict copy; keep the one "
         "you want (delete the copy to send this file again).\n"},
        {Varmel::Sync::CHECKSUM_UNREADABLE_EVENT, "sha1:f7c3bc1d808e04732adf", 0,
         "The server names its files' checksums in a form this client cannot read (\"sha1:f7c3bc1d808e04732adf\"): "
         "where two machines save one file at the same moment, only the server's checksum tells their texts apart "
         "(of one size and second, or sent in pieces), so one of them may be taken for the other and lost. Ask the "
         "server's administrator for checksums as a decimal CRC-32 or a hexadecimal MD5.\n"},
        {Varmel::Sync::CHECKSUM_OTHERWISE_EVENT, "https://files.example.com", 0,
         "The server at https://files.example.com names other bytes in its checksums than the files it holds, as "
         "this client reckons them: an upload sent in pieces (a file over 20 MiB, or any file under an upload "
         "limit) is taken as stored as it was sent, unchecked, and two machines sending one such file at the same "
         "moment may leave a file on the server made of both. Ask the server's administrator to check the server's "
         "checksums.\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.printed, printedFor(c.code, c.text, c.value)) << c.code;
}
