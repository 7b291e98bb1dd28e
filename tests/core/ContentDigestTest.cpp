// Digests of file contents and how a server's checksum text is read against
// them: the forms recognised by their shape, and no verdict where the form is
// another or the digest is missing.
#include <string>
#include <gtest/gtest.h>
#include "core/ContentDigest.h"
#include "support/TempDir.h"

using Varmel::Util::ContentDigest;
using Varmel::Util::ContentDigester;

namespace {

// The check value of the CRC-32 and the MD5 of "123456789".
const std::string CHECK_TEXT = "123456789";
const std::string CHECK_CRC = "3421780262";
const std::string CHECK_MD5 = "25f9e794323b453885f5181f1b624d0b";

ContentDigest digestOf(const std::string& text, bool withMd5)
{
    ContentDigester digester(withMd5);
    digester.update(text.data(), text.size());
    return digester.finish();
}

TEST(ContentDigest, KnownValuesInPiecesAndWhole)
{
    const ContentDigest whole = digestOf(CHECK_TEXT, true);
    EXPECT_EQ(9, whole.size);
    EXPECT_EQ(CHECK_CRC, whole.crc32);
    EXPECT_EQ(CHECK_MD5, whole.md5);

    ContentDigester pieces(true);
    pieces.update("1234", 4);
    pieces.update("", 0);
    pieces.update("56789", 5);
    const ContentDigest inPieces = pieces.finish();
    EXPECT_EQ(whole.crc32, inPieces.crc32);
    EXPECT_EQ(whole.md5, inPieces.md5);

    // A finished or reset digester starts again, as uploads that reuse it.
    const ContentDigest none = pieces.finish();
    EXPECT_EQ(0, none.size);
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", none.md5);
    pieces.update("xyz", 3);
    pieces.reset();
    pieces.update(CHECK_TEXT.data(), CHECK_TEXT.size());
    const ContentDigest again = pieces.finish();
    EXPECT_EQ(CHECK_CRC, again.crc32);
    EXPECT_EQ(CHECK_MD5, again.md5);
    EXPECT_TRUE(digestOf(CHECK_TEXT, false).md5.empty());
    const ContentDigest empty = digestOf("", true);
    EXPECT_TRUE(empty.known());
    EXPECT_EQ("0", empty.crc32);
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", empty.md5);
}

TEST(ContentDigest, AServersChecksumIsReadByItsShape)
{
    using Verdict = ContentDigest::Verdict;
    const ContentDigest both = digestOf(CHECK_TEXT, true);
    const ContentDigest crcOnly = digestOf(CHECK_TEXT, false);
    struct Row
    {
        const char* server;
        Verdict withBoth;
        Verdict withCrcOnly;
    };
    const Row rows[] = {
        {"3421780262", Verdict::Same, Verdict::Same},
        {" 3421780262\n", Verdict::Same, Verdict::Same},
        {"3421780263", Verdict::Differs, Verdict::Differs},
        {"17", Verdict::Differs, Verdict::Differs},
        {"0003421780", Verdict::Differs, Verdict::Differs},
        // More than 32 bits, or more than ten digits: no CRC-32.
        {"4294967296", Verdict::CannotTell, Verdict::CannotTell},
        {"03421780262", Verdict::CannotTell, Verdict::CannotTell},
        {"25f9e794323b453885f5181f1b624d0b", Verdict::Same, Verdict::CannotTell},
        {"25F9E794323B453885F5181F1B624D0B", Verdict::Same, Verdict::CannotTell},
        {"25f9e794323b453885f5181f1b624d0c", Verdict::Differs, Verdict::CannotTell},
        // 32 decimal digits are hex digits too: an MD5 that happens to hold no letter.
        {"12345678901234567890123456789012", Verdict::Differs, Verdict::CannotTell},
        // A SHA-1, Base64, a message, nothing.
        {"f7c3bc1d808e04732adf679965ccc34ca7ae3441", Verdict::CannotTell, Verdict::CannotTell},
        {"JfnnlDI7RTiF9RgfG2JNCw==", Verdict::CannotTell, Verdict::CannotTell},
        {"File not found", Verdict::CannotTell, Verdict::CannotTell},
        {"-12", Verdict::CannotTell, Verdict::CannotTell},
        {"", Verdict::CannotTell, Verdict::CannotTell},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.withBoth, both.against(row.server)) << '"' << row.server << '"';
        EXPECT_EQ(row.withCrcOnly, crcOnly.against(row.server)) << '"' << row.server << '"';
    }
    EXPECT_EQ(Verdict::CannotTell, ContentDigest().against(CHECK_CRC));
}

// A CRC-32 is a number: a server that writes it with leading zeros (to ten
// digits, say) names the same bytes.
TEST(ContentDigest, ACrc32PaddedWithZerosIsTheSameNumber)
{
    using Verdict = ContentDigest::Verdict;
    const ContentDigest hello = digestOf("hello", true);
    ASSERT_EQ("907060870", hello.crc32);
    EXPECT_EQ(Verdict::Same, hello.against("0907060870"));
    EXPECT_EQ(Verdict::Differs, hello.against("0907060871"));
    EXPECT_EQ(Verdict::Differs, digestOf("hellp", false).against("0907060870"));
}

TEST(ContentDigest, TwoDigestsCompareByWhatBothKept)
{
    using Verdict = ContentDigest::Verdict;
    EXPECT_EQ(Verdict::Same, digestOf("abc", true).against(digestOf("abc", false)));
    EXPECT_EQ(Verdict::Differs, digestOf("abc", true).against(digestOf("abd", true)));
    EXPECT_EQ(Verdict::Differs, digestOf("abc", false).against(digestOf("abcd", false)));
    EXPECT_EQ(Verdict::CannotTell, ContentDigest().against(digestOf("abc", false)));
}

TEST(ContentDigest, OfAFileOrNothing)
{
    FerryTest::TempDir dir;
    dir.write("f.txt", CHECK_TEXT);
    const ContentDigest file = ContentDigest::ofFile(dir / "f.txt", true);
    EXPECT_EQ(9, file.size);
    EXPECT_EQ(CHECK_CRC, file.crc32);
    EXPECT_EQ(CHECK_MD5, file.md5);
    EXPECT_FALSE(ContentDigest::ofFile(dir / "missing.txt", false).known());
    EXPECT_FALSE(ContentDigest::ofFile(dir.path(), false).known());
}

} // namespace
