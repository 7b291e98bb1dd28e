// The lines the console prints for user-interface events: a delete approval
// that holds something back, and a refused login once until one is accepted;
// a line the output refused does not silence the ones after it.
#include <mutex>
#include <sstream>
#include <gtest/gtest.h>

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

TEST(ConsoleEventsTest, ARefusedLoginIsPrintedOnceUntilALoginIsAccepted)
{
    using Varmel::Sync::LOGIN_ACCEPTED_EVENT;
    using Varmel::Sync::LOGIN_REFUSED_EVENT;
    std::ostringstream out;
    std::mutex lock;
    ConsoleEventLines lines(out, lock);
    lines.setLoginAdvice("Move the data folder aside.");
    const std::string refused = ConsoleEventLines::loginRefusedLine("ann", "Move the data folder aside.") + "\n";
    EXPECT_EQ("Login refused: the server refused the account \"ann\" or its password; nothing is synced until it "
              "logs in again. Move the data folder aside.\n",
              refused);

    const struct
    {
        int code;
        const char* account;
        bool printed;
    } steps[] = {
        {LOGIN_ACCEPTED_EVENT, "", false}, // a first login that works says nothing
        {LOGIN_REFUSED_EVENT, "ann", true},
        {LOGIN_REFUSED_EVENT, "ann", false}, // the next retry, or a restarted worker
        {7, "", false},
        {LOGIN_REFUSED_EVENT, "ann", false},
        {LOGIN_ACCEPTED_EVENT, "", false},
        {LOGIN_REFUSED_EVENT, "ann", true}, // refused again after a login: a new refusal
    };
    for (const auto& step : steps)
    {
        out.str("");
        lines.uiPostEvent(step.code, step.account, 0, false);
        EXPECT_EQ(step.printed ? refused : std::string(), out.str()) << step.code;
    }
}
