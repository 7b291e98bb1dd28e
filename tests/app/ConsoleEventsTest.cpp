// The lines the console prints for user-interface events: only a delete
// approval that holds something back is worth a line.
#include <mutex>
#include <sstream>
#include <gtest/gtest.h>

#include "app/ConsoleEvents.h"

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
