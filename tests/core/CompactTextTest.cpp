/*
 * Holds a range of texts in CompactText objects and checks that each one reads back unchanged,
 * directly and after copies, moves and assignments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CompactText.h"

using Varmel::Data::CompactText;

// Whatever form a text takes inside, it reads back as it was given.
TEST(CompactText, EveryTextReadsBackAsGiven)
{
    // Near misses such as "007", "+1" or a date with one digit too few would lose characters if
    // rewritten as a number or date. The explicit length 3 keeps the zero byte inside "1\0002",
    // which is '1', NUL, '2'.
    const std::vector<std::string> texts = {
        "", "0", "7", "00", "007", "3000000012", "123456789012345678", "1234567890123456789",
        "18446744073709551615", "99999999999999999999", "-1", "+1", " 1", "1 ", "1e3", "0x10",
        "2021-06-07 10:20:30", "0000-00-00 00:00:00", "9999-99-99 99:99:99", "2021-02-31 24:60:60",
        "2021-06-07T10:20:30", "2021-06-07 10:20:3", "2021-06-07 10:20:301", "2021-6-07 10:20:30",
        "202a-06-07 10:20:30", " 2021-06-07 10:20:30", "My Files/Docs/a 'b' ü.txt", std::string("1\0002", 3),
        std::string(1, '\0'), std::string(5000, 'x')};
    for (const std::string& text : texts)
    {
        const CompactText held(text);
        EXPECT_EQ(text, held.str()) << '"' << text << '"';
        EXPECT_EQ(text.empty(), held.empty()) << '"' << text << '"';

        CompactText copy(held);
        CompactText assigned(std::string("something else entirely"));
        assigned = held;
        CompactText moved(std::move(copy));
        CompactText moveAssigned;
        moveAssigned = std::move(moved);
        // Self-assignment must leave the text intact.
        assigned = assigned;
        EXPECT_EQ(text, assigned.str()) << '"' << text << '"';
        EXPECT_EQ(text, moveAssigned.str()) << '"' << text << '"';
        EXPECT_EQ(text, held.str()) << '"' << text << '"';
    }
}
