// The naming of the items the sync leaves out: once per item and rule, again
// under another rule, and again after a pass that saw the whole tree found
// the item synced; a pass cut short forgets nothing.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/Logger.h>

#include "scan/LeftOutItems.h"
#include "support/LogCapture.h"

using Varmel::Sync::LeftOutItems;

namespace {

TEST(LeftOutItemsTest, EachItemIsNamedOncePerRuleAndAgainAfterAWholePassWithoutIt)
{
    const LeftOutItems::Items both = {{"a.tmp", "rule one"}, {"b.lnk", "rule one"}};
    const LeftOutItems::Items otherRule = {{"a.tmp", "rule two"}, {"b.lnk", "rule one"}};
    const LeftOutItems::Items onlyA = {{"a.tmp", "rule two"}};
    const struct
    {
        const char* what;
        LeftOutItems::Items items;
        bool complete;
        std::vector<std::string> lines;
    } rows[] = {
        {"first pass", both, true, {"Not synced: a.tmp (rule one)", "Not synced: b.lnk (rule one)"}},
        {"the same again", both, true, {}},
        {"left out by another rule", otherRule, true, {"Not synced: a.tmp (rule two)"}},
        {"a pass cut short before b.lnk", onlyA, false, {}},
        {"b.lnk still known after the cut pass", otherRule, true, {}},
        {"a whole pass finds b.lnk synced", onlyA, true, {}},
        {"left out once more", otherRule, true, {"Not synced: b.lnk (rule one)"}},
    };
    FerryTest::LogCapture log({"LeftOutItemsTest"});
    Poco::Logger& logger = Poco::Logger::get("LeftOutItemsTest");
    LeftOutItems named;
    for (const auto& row : rows)
    {
        log.clear();
        EXPECT_EQ(row.lines.size(), named.name(row.items, row.complete, logger)) << row.what;
        EXPECT_EQ(row.lines, log.texts()) << row.what;
    }
}

} // namespace
