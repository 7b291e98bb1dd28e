#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/SharedText.h"

using Varmel::Data::SharedText;

TEST(SharedText, EqualTextsShareOneEntryUntilTheLastHolderGoes)
{
    const std::size_t before = SharedText::poolSize();
    {
        SharedText empty;
        SharedText alsoEmpty(std::string(""));
        EXPECT_EQ("", empty.str());
        EXPECT_TRUE(alsoEmpty.empty());
        EXPECT_EQ(before, SharedText::poolSize());

        SharedText a(std::string("My Files/Docs"));
        SharedText b(std::string("My Files/Docs"));
        SharedText c(std::string("My Files/Doc"));
        EXPECT_EQ(before + 2, SharedText::poolSize());
        EXPECT_EQ(&a.str(), &b.str());
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(a != c);
        EXPECT_EQ("My Files/Doc", c.str());

        // Copies, moves and assignments, self-assignment included, keep the count.
        SharedText copy(a);
        SharedText moved(std::move(copy));
        a = a;
        c = c;
        b = std::move(b);
        c = moved;
        EXPECT_EQ("My Files/Docs", c.str());
        EXPECT_EQ(before + 1, SharedText::poolSize()); // "My Files/Doc" had c only
        a = SharedText();
        b = SharedText();
        c = SharedText();
        EXPECT_EQ(before + 1, SharedText::poolSize()); // moved still holds it
    }
    EXPECT_EQ(before, SharedText::poolSize());
}

TEST(SharedText, TextsReadBackByteForByte)
{
    const std::string texts[] = {std::string("a\0b", 3), std::string("a\0c", 3), "ü/é 'x'", std::string(300, 'p')};
    std::vector<SharedText> held;
    for (const std::string& text : texts)
        held.emplace_back(text);
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(texts[i], held[i].str()) << i;
}

TEST(SharedText, HoldersComeAndGoOnManyThreads)
{
    const std::size_t before = SharedText::poolSize();
    const SharedText kept(std::string("kept"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([t, &kept] {
            for (int i = 0; i < 20000; ++i)
            {
                SharedText mine(std::string("folder") + std::to_string((i + t) % 5));
                SharedText other = mine;
                SharedText copy = kept;
                if (other.str().compare(0, 6, "folder") != 0 || copy.str() != "kept")
                    ADD_FAILURE() << "text changed under a holder";
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(before + 1, SharedText::poolSize());
    EXPECT_EQ("kept", kept.str());
}
