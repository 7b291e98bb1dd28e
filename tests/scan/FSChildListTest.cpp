/*
 * Fills an FSChildList with the entries of one folder, closes it with finish() and checks order,
 * lookup and the FSEntry objects built from it. Names are the keys; a differing spelling on disk
 * is kept beside them.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "scan/FSChildList.h"

using namespace Varmel::Sync;

TEST(FSChildListTest, OrdersByNameKeepsTheFirstOfANameAndExpandsEntries)
{
    FSChildList list("My Files/docs");
    const Poco::Timestamp when(1600000000LL * 1000000);
    list.add("b.TXT", "b.TXT", FSTypeFile, 3, when, false, false, false);
    // The first argument is the composed spelling used as key, the second the decomposed one found
    // on disk.
    list.add("Caf\xc3\xa9.doc", "Cafe\xcc\x81.doc", FSTypeFile, 7, when, false, false, false);
    list.add(".hidden", ".hidden", FSTypeFolder, 0, when, true, true, false);
    // A repeated name is ignored, not merged: the size stays 3, not 99.
    list.add("b.TXT", "b.TXT", FSTypeFile, 99, when, false, false, false);
    FSEntry failed("a.pdf", "My Files/docs", FSTypeFile);
    list.add(failed);
    list.finish();

    std::vector<std::string> names;
    for (const auto& item : list)
        names.push_back(item.first);
    // Byte order, not alphabetical: '.' sorts before 'C', and capitals before small letters.
    EXPECT_EQ((std::vector<std::string>{".hidden", "Caf\xc3\xa9.doc", "a.pdf", "b.TXT"}), names);
    EXPECT_EQ(4u, list.size());

    const FSEntry b = list.at("b.TXT");
    EXPECT_EQ(3, b.size);
    EXPECT_EQ("txt", b.extension);
    EXPECT_EQ("My Files/docs", b.path);
    // Empty means that the name on disk equals the key.
    EXPECT_EQ("", b.diskName);
    EXPECT_EQ(when, b.modified);

    const FSEntry cafe = list.at("Caf\xc3\xa9.doc");
    EXPECT_EQ("Cafe\xcc\x81.doc", cafe.diskName);
    EXPECT_EQ("Cafe\xcc\x81.doc", list.find("Caf\xc3\xa9.doc")->diskName());

    const FSEntry hidden = list.at(".hidden");
    EXPECT_TRUE(hidden.hidden);
    EXPECT_TRUE(hidden.isLink);
    EXPECT_EQ(FSTypeFolder, hidden.type);
    EXPECT_EQ("hidden", hidden.extension);

    const FSEntry broken = list.at("a.pdf");
    EXPECT_TRUE(broken.error);
    // An entry added as failed gets no extension, although its name has one.
    EXPECT_EQ("", broken.extension);
    EXPECT_FALSE(broken.hidden);

    EXPECT_EQ(0u, list.count("B.TXT"));
    EXPECT_FALSE(list.find("missing"));
    EXPECT_THROW(list.at("missing"), std::out_of_range);
    EXPECT_THROW(list.add(std::string(70000, 'x'), "", FSTypeFile, 0, when, false, false, false), std::length_error);
}
