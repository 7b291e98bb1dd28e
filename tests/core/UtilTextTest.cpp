/*
 * Compares text helpers with tables of expected results: a row pairs an input with what must come
 * back, and the input is streamed into the message so that a failing row can be told from its
 * neighbours. The tests do not depend on each other and may run in any order. Those that convert
 * times set the zone of the process through a scoped object first, since the results hang on it.
 * The last two cover identifiers, some derived from a text and repeatable, others generated and
 * expected to differ from call to call.
 */
#include <climits>
#include <stdexcept>
#include <typeinfo>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include "core/ScopedEnv.h"
#include "core/Util.h"

using namespace Varmel::Util;

namespace {

// Central European time with its summer time, spelled out so that no zone
// database is needed.
const char* const kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace

TEST(UtilTextTest, Trim)
{
    // The fields are std::string and not C pointers because the last row starts with a NUL byte,
    // which a pointer would take as the end of the text.
    struct Row { std::string in; std::string out; };
    // Space, tab, newline, vertical tab, form feed and carriage return are trimmed. NUL and the
    // bytes from 0x80 up are not blank and must stay, also where char is signed and those bytes
    // are negative.
    const Row rows[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {" \t ", ""},
        {"", ""},
        {"\x80 y \xff", "\x80 y \xff"},
        {std::string("\0a", 2), std::string("\0a", 2)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(trim(r.in), r.out) << r.in;
}

TEST(UtilTextTest, LeadingIntReadsTheStartAndKeepsToTheIntRange)
{
    struct Row { std::string in; int out; };
    // Reading is decimal, so "08" gives 8 although octal has no digit 8. It skips a leading blank,
    // takes a sign and stops at the first other character: "+12:30" gives 12. Values outside int
    // go to the nearer limit. The longest row exceeds 64 bits too, so the limit must hold even
    // when a wider type overflows.
    const Row rows[] = {
        {"08", 8},
        {" -3x", -3},
        {"+12:30", 12},
        {"x1", 0},
        {"", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"99999999999999999999999", INT_MAX},
    };
    for (const Row& r : rows)
        EXPECT_EQ(leadingInt(r.in), r.out) << r.in;
}

TEST(UtilTextTest, SplitKeepingEmptyKeepsEveryPieceBetweenSeparators)
{
    typedef std::vector<std::string> Pieces;
    EXPECT_EQ(Pieces(), splitKeepingEmpty("", '|'));
    EXPECT_EQ(Pieces({"a"}), splitKeepingEmpty("a", '|'));
    // Three separators give four pieces, the last one empty because the text ends in a separator.
    // The empty text is the exception to this count: it gives no piece, not one empty piece.
    EXPECT_EQ(Pieces({"a", "", "b", ""}), splitKeepingEmpty("a||b|", '|'));
    EXPECT_EQ(Pieces({"", ""}), splitKeepingEmpty("|", '|'));
}

TEST(UtilTextTest, ReadableFileSize)
{
    struct Row { long bytes; int precision; const char* text; };
    // Zero and negative sizes print as "0 B". Bytes and KB ignore the precision: 1536 / 1024 = 1.5
    // prints as "2 KB". The unit is chosen before rounding, so 1048575 becomes "1024 KB" and not
    // "1.00 MB". GB is the largest unit, which is why 5 * 1024 GB stays "5120.0 GB".
    const Row rows[] = {
        {0, 2, "0 B"},
        {-5, 2, "0 B"},
        {1, 2, "1 B"},
        {1023, 2, "1023 B"},
        {1024, 2, "1 KB"},
        {1536, 2, "2 KB"},
        {1048575, 2, "1024 KB"},
        {1048576, 2, "1.00 MB"},
        {1073741824L, 2, "1.00 GB"},
        {1610612736L, 2, "1.50 GB"},
        {1610612736L, 0, "2 GB"},
        {5L * 1073741824L * 1024L, 1, "5120.0 GB"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(readableFileSize(r.bytes, r.precision), r.text) << r.bytes;
}

TEST(UtilTextTest, ReadableTypeNameSpellsTheClassAsTheSourceDoes)
{
    // Poco's className() returns the compiler's type name, the same form as typeid().name(), so
    // both need translating back.
    const Poco::FileNotFoundException poco("x");
    EXPECT_EQ("Poco::FileNotFoundException", readableTypeName(poco.className()));
    EXPECT_EQ("std::runtime_error", readableTypeName(typeid(std::runtime_error).name()));
    // What cannot be read back stays as it was.
    EXPECT_EQ("not a type", readableTypeName("not a type"));
    // Null is accepted and gives an empty text.
    EXPECT_EQ("", readableTypeName(nullptr));
}

TEST(UtilTextTest, ReadableTimeSpan)
{
    struct Row { Poco::Timespan span; const char* text; };
    // Two arguments are seconds and microseconds; five are days, hours, minutes, seconds and
    // microseconds. The largest unit that fits is named and the rest is cut off, not rounded: 59
    // min 59 s is "59 minutes", 1 h 30 min is "1 hour". Under a minute, and for negative spans,
    // the text is the fixed one. The newline is part of the result.
    const Row rows[] = {
        {Poco::Timespan(59, 0), "few seconds ago\n"},
        {Poco::Timespan(-3600, 0), "few seconds ago\n"},
        {Poco::Timespan(60, 0), "1 minute ago\n"},
        {Poco::Timespan(0, 0, 59, 59, 0), "59 minutes ago\n"},
        {Poco::Timespan(0, 1, 30, 0, 0), "1 hour ago\n"},
        {Poco::Timespan(0, 23, 0, 0, 0), "23 hours ago\n"},
        {Poco::Timespan(0, 25, 0, 0, 0), "1 day ago\n"},
        {Poco::Timespan(0, 48, 0, 0, 0), "2 days ago\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(readableTimeSpan(r.span), r.text) << r.span.totalSeconds();
}

TEST(UtilTextTest, LocalTimeUsesTheOffsetOfTheInstant)
{
    // Must stay alive until the last conversion of the test.
    FerryTest::ScopedTimeZone zone(kBerlin);
    struct Row { const char* utc; const char* local; };
    // The offset is one hour in winter and two in summer, and belongs to the converted instant,
    // not to the present. Summer time starts at 01:00 UTC on March 28, so one second after
    // 01:59:59 the local clock shows 03:00:00.
    const Row rows[] = {
        {"2021-01-15 12:00:00", "2021-01-15 13:00:00"},
        {"2021-07-01 12:00:00", "2021-07-01 14:00:00"},
        {"2021-03-28 00:59:59", "2021-03-28 01:59:59"}, // last second of winter time
        {"2021-03-28 01:00:00", "2021-03-28 03:00:00"},
        {"2021-12-31 23:30:00", "2022-01-01 00:30:00"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(localTimeStrFromUTCStr(r.utc), r.local) << r.utc;

    EXPECT_EQ(localTimeStrFromUTCTime(Poco::DateTime(2021, 8, 1, 22, 15, 7)), "2021-08-02 00:15:07");
    // The friendly form uses a 12-hour clock and an unpadded day: 12:05 UTC plus two hours is
    // 02:05 PM. In the next row 23:00 plus one hour is midnight, printed as 12:00 AM of the
    // following day.
    EXPECT_EQ(localNiceTimeStrFromUTCTime(Poco::DateTime(2021, 6, 7, 12, 5)), "Jun 7, 2021 02:05 PM");
    EXPECT_EQ(localNiceTimeStrFromUTCTime(Poco::DateTime(2021, 11, 17, 23, 0)), "Nov 18, 2021 12:00 AM");
}

TEST(UtilTextTest, LocalTimeRejectsTextsThatAreNoDate)
{
    FerryTest::ScopedTimeZone zone("UTC0");
    // With a zero offset a valid text returns unchanged, which shows that the layout is accepted
    // and that the failures below come from the values.
    EXPECT_EQ(localTimeStrFromUTCStr("2021-01-15 12:00:00"), "2021-01-15 12:00:00");
    // February 30 has each number within its own range, so the day must be checked against the
    // length of its month.
    for (const char* text : {"", "2021-13-01 00:00:00", "2021-02-30 10:00:00"})
        EXPECT_THROW(localTimeStrFromUTCStr(text), Poco::SyntaxException) << text;
}

TEST(UtilTextTest, CompareVersions)
{
    struct Row { const char* a; const char* b; bool older; bool newer; };
    const Row rows[] = {
        {"1.2.3.4", "1.2.3.10", true, false},
        {"1.2.3.10", "1.2.3.4", false, true},
        {"2.0.0.0", "1.9.9.9", false, true},
        {"1.2.3", "1.2.3.5", false, false},
        {"1.2.3.4", "1.2.3.4.5", false, false},
        {"1.2.3.4", "1.2.3.4", false, false},
        {"1.2.3.4", "1.02.3.4", false, false},
        {"", "1.2.3.4", false, false},
        {"1.2.3.4", "", false, false},
        {" 1 . 2 .3.4", "1.2.3.5", true, false},
        {"1.2.3.4b", "1.2.3.5", true, false},
        {"1.2.x.4", "1.2.1.0", true, false},
        {"1.2..4", "1.2.0.5", true, false},
        {"1.99999999999999999999999.0.0", "2.0.0.0", true, false},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(compareVersions(r.a, r.b, true), r.older) << r.a << " vs " << r.b;
        EXPECT_EQ(compareVersions(r.a, r.b, false), r.newer) << r.a << " vs " << r.b;
    }
}

TEST(UtilTextTest, CharacterClasses)
{
    struct Row { std::string text; bool alnum, alpha, num, alphaSpace, alnumSpace; };
    // The empty text passes all five checks, so callers that need content must test for it
    // themselves. Letters are ASCII only: the two bytes of a UTF-8 accented letter fail
    // everywhere, as does the underscore.
    const Row rows[] = {
        {"", true, true, true, true, true},
        {"abcXYZ", true, true, false, true, true},
        {"0123", true, false, true, false, true},
        {"ab12", true, false, false, false, true},
        {"ab cd\t\n", false, false, false, true, true},
        {"a1 b2\r\v\f", false, false, false, false, true},
        {"a_b", false, false, false, false, false},
        {"caf\xc3\xa9", false, false, false, false, false},
        {"\x80", false, false, false, false, false},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(isAlphaNumeric(r.text), r.alnum) << r.text;
        EXPECT_EQ(isAlpha(r.text), r.alpha) << r.text;
        EXPECT_EQ(isNumeric(r.text), r.num) << r.text;
        EXPECT_EQ(isAlphaSpace(r.text), r.alphaSpace) << r.text;
        EXPECT_EQ(isAlphaNumericSpace(r.text), r.alnumSpace) << r.text;
    }
}

TEST(UtilTextTest, EmailAndPassword)
{
    struct Email { const char* text; bool ok; };
    // The whole text must match, so an address behind another word fails. Case is free. The last
    // label must be letters; three are accepted, while one or six are refused.
    const Email emails[] = {
        {"alice@example.com", true},    {"Alice.B+x%y@Mail-1.Example.ORG", true},
        {"a@b.museum", false},          {"a@b.c", false},
        {"a@b.123", false},             {"@example.com", false},
        {"a b@example.com", false},     {"alice@example", false},
        {"x alice@example.com", false}, {"", false},
    };
    for (const Email& e : emails)
        EXPECT_EQ(isEmailID(e.text), e.ok) << e.text;

    struct Password { const char* text; bool ok; };
    // Eight characters and a digit are needed, letters are not: "abc1234" has only seven
    // characters, "abcdefgh" has no digit, "12345678" passes.
    const Password passwords[] = {
        {"abc1234", false}, {"abcdefgh", false}, {"abcdefg1", true}, {"12345678", true}, {"", false},
    };
    for (const Password& p : passwords)
        EXPECT_EQ(isValidPassword(p.text), p.ok) << p.text;
}

TEST(UtilTextTest, MediaKinds)
{
    struct Row { const char* text; bool audio, picture, video, doc; };
    // The kinds are not exclusive: an ogg file is both audio and video. Endings match in either
    // case. The .bin row counts as a document because of its folder, so that check looks beyond
    // the ending.
    const Row rows[] = {
        {"song.MP3", true, false, false, false},
        {"clip.ogg", true, false, true, false},
        {"photo.JPeG", false, true, false, false},
        {"movie.mkv", false, false, true, false},
        {"/home/u/documents/a.bin", false, false, false, true},
        {"report.PDF", false, false, false, true},
        {"archive.zip", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(isAudio(r.text), r.audio) << r.text;
        EXPECT_EQ(isPicture(r.text), r.picture) << r.text;
        EXPECT_EQ(isVideo(r.text), r.video) << r.text;
        EXPECT_EQ(isDoc(r.text), r.doc) << r.text;
    }
}

TEST(UtilTextTest, IdentifiersAndDigests)
{
    // The identifier is the MD5 digest of the text, grouped as a UUID. No version or variant bits
    // are written over it: the group d696 starts with the bits 110, where standard UUIDs have 10.
    // Identifiers already stored depend on this staying so.
    EXPECT_EQ(createUUIDFromString("abc").toString(), "90015098-3cd2-4fb0-d696-3f7d28e17f72");
    EXPECT_EQ(createUUIDFromString("").toString(), "d41d8cd9-8f00-b204-e980-0998ecf8427e");
    EXPECT_EQ(createUUIDFromString("/home/u/f.txt"), createUUIDFromString("/home/u/f.txt"));
    EXPECT_NE(createUUIDFromString("/home/u/f.txt"), createUUIDFromString("/home/u/F.txt"));

    EXPECT_EQ(getSHA1Hash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(getSHA1Hash(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(UtilTextTest, GeneratedIdentifiersNeverRepeatBackToBack)
{
    const int kThreads = 4;
    const int kPerThread = 200;
    // Sized before the threads start, so that each thread appends to a list of its own and no lock
    // is needed around the lists.
    std::vector<std::vector<Poco::UUID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i)
                made[t].push_back(generateUUID());
        });
    // The lists may be read only after the joins.
    for (std::thread& t : threads)
        t.join();
    // Only neighbours within one thread's list are compared; equal values further apart or in
    // different threads would go unnoticed.
    for (const auto& list : made)
        for (std::size_t i = 1; i < list.size(); ++i)
            EXPECT_NE(list[i], list[i - 1]);
    Poco::UUID last = generateUUID();
    EXPECT_NE(generateUUID(), last);
}
