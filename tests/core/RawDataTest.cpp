#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/UUID.h>

#include "core/Exception.h"
#include "core/RawData.h"
#include "support/TempDir.h"

using Varmel::Data::RawData;
typedef std::vector<unsigned char> Bytes;

namespace {

Bytes contentOf(const RawData& buffer)
{
    return Bytes(buffer.getRawData(), buffer.getRawData() + buffer.getTotalBytes());
}

Bytes writtenBy(unsigned long size, const std::function<bool(RawData&)>& write)
{
    RawData buffer(size);
    EXPECT_TRUE(write(buffer));
    EXPECT_EQ(buffer.getRemainingBytes(), 0u);
    return contentOf(buffer);
}

} // namespace

TEST(RawDataTest, PrimitivesHaveTheirLittleEndianByteForm)
{
    struct Case
    {
        const char* what;
        unsigned long size;
        std::function<bool(RawData&)> write;
        Bytes expected;
    };
    const std::string withNul("a\0b", 3);
    const std::vector<Case> cases = {
        {"int -2", 4, [](RawData& b) { return b.writeData(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"uint 0x01020304", 4, [](RawData& b) { return b.writeData(0x01020304u); }, {4, 3, 2, 1}},
        {"long -1", 8, [](RawData& b) { return b.writeData(-1L); }, Bytes(8, 0xFF)},
        {"ulong 1", 8, [](RawData& b) { return b.writeData(1UL); }, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"double 1.0", 8, [](RawData& b) { return b.writeData(1.0); },
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"empty text", 5, [](RawData& b) { return b.writeData(std::string()); }, {1, 0, 0, 0, 0}},
        {"abc", 8, [](RawData& b) { return b.writeData(std::string("abc")); },
         {4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"text with NUL", 8, [&](RawData& b) { return b.writeData(withNul); },
         {4, 0, 0, 0, 'a', 0, 'b', 0}},
        {"uuid", 16,
         [](RawData& b) { return b.writeData(Poco::UUID("00112233-4455-6677-8899-aabbccddeeff")); },
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
          0xFF}},
        {"ipv4 address", 7,
         [](RawData& b) { return b.writeData(Poco::Net::SocketAddress("192.0.2.1", 80)); },
         {0, 0xC0, 0x00, 0x02, 0x01, 0x00, 0x50}},
        {"ipv6 address", 19,
         [](RawData& b) { return b.writeData(Poco::Net::SocketAddress("[2001:db8::1]:443")); },
         {1, 0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xBB}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writtenBy(c.size, c.write), c.expected) << c.what;
}

TEST(RawDataTest, EverythingWrittenReadsBackInOrder)
{
    const std::string text("tab\there\0nul", 12);
    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const Poco::Net::SocketAddress v4("10.1.2.3", 8443), v6("[fe80::1:2]:65535");
    const unsigned char raw[3] = {7, 8, 9};

    RawData buffer(4 + 4 + 8 + 8 + 8 + (text.size() + 5) + 16 + 7 + 19 + 3);
    ASSERT_TRUE(buffer.writeData(-123456));
    ASSERT_TRUE(buffer.writeData(4000000000u));
    ASSERT_TRUE(buffer.writeData(-9000000000L));
    ASSERT_TRUE(buffer.writeData(18000000000000000000UL));
    ASSERT_TRUE(buffer.writeData(-0.25));
    ASSERT_TRUE(buffer.writeData(text));
    ASSERT_TRUE(buffer.writeData(uuid));
    ASSERT_TRUE(buffer.writeData(v4));
    ASSERT_TRUE(buffer.writeData(v6));
    ASSERT_TRUE(buffer.writeData(raw, 3));
    EXPECT_EQ(buffer.getRemainingBytes(), 0u);
    EXPECT_FALSE(buffer.writeData(0));

    ASSERT_TRUE(buffer.reset());
    int i;
    unsigned int u;
    long l;
    unsigned long ul;
    double d;
    std::string s;
    Poco::UUID id;
    Poco::Net::SocketAddress a4, a6;
    unsigned char r[3];
    ASSERT_TRUE(buffer.readData(i) && buffer.readData(u) && buffer.readData(l) &&
                buffer.readData(ul) && buffer.readData(d) && buffer.readData(s) &&
                buffer.readData(id) && buffer.readData(a4) && buffer.readData(a6) &&
                buffer.readData(r, 3));
    EXPECT_EQ(i, -123456);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(l, -9000000000L);
    EXPECT_EQ(ul, 18000000000000000000UL);
    EXPECT_EQ(d, -0.25);
    EXPECT_EQ(s, text);
    EXPECT_EQ(id, uuid);
    EXPECT_EQ(a4, v4);
    EXPECT_EQ(a6.host(), v6.host());
    EXPECT_EQ(a6.port(), 65535);
    EXPECT_EQ(Bytes(r, r + 3), Bytes(raw, raw + 3));
    EXPECT_EQ(buffer.getRemainingBytes(), 0u);
    EXPECT_FALSE(buffer.readData(i));
}

TEST(RawDataTest, WritesThatDoNotFitWriteNothing)
{
    RawData empty(0UL);
    EXPECT_TRUE(empty.writeData(static_cast<const unsigned char*>(nullptr), 0));
    EXPECT_FALSE(empty.writeData(0));
    EXPECT_FALSE(empty.writeData(std::string()));
    int i;
    EXPECT_FALSE(empty.readData(i));

    // Length + 4 bytes: one short of the text's form.
    RawData tight(7);
    EXPECT_FALSE(tight.writeData(std::string("abc")));
    EXPECT_FALSE(tight.writeData(1L));
    EXPECT_FALSE(tight.writeData(Poco::UUID::oid()));
    EXPECT_EQ(tight.getRemainingBytes(), 7u);
    EXPECT_EQ(contentOf(tight), Bytes(7, 0));
    EXPECT_TRUE(tight.writeData(1));
    EXPECT_EQ(tight.getRemainingBytes(), 3u);
}

TEST(RawDataTest, SocketAddressWritesAndReadsPieceByPiece)
{
    RawData small(3);
    EXPECT_FALSE(small.writeData(Poco::Net::SocketAddress("192.0.2.1", 80)));
    EXPECT_EQ(small.getRemainingBytes(), 2u);
    EXPECT_EQ(small.getRawData()[0], 0);

    const unsigned char badTag[] = {2, 1, 2, 3, 4, 0, 80};
    RawData tagged(badTag, sizeof badTag, true);
    Poco::Net::SocketAddress address("127.0.0.1", 1);
    EXPECT_FALSE(tagged.readData(address));
    EXPECT_EQ(tagged.getRemainingBytes(), 6u);
    EXPECT_EQ(address.toString(), "127.0.0.1:1");

    const unsigned char cut[] = {0, 192, 0, 2, 1, 0};
    RawData truncated(cut, sizeof cut, true);
    EXPECT_FALSE(truncated.readData(address));
    EXPECT_EQ(truncated.getRemainingBytes(), 1u);
    EXPECT_EQ(address.toString(), "127.0.0.1:1");
}

TEST(RawDataTest, TextReadRules)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool ok;
        std::string value;         // destination afterwards; it starts as "keep"
        unsigned long remaining;   // bytes left after the read
    };
    const std::vector<Case> cases = {
        {"three letters", {4, 0, 0, 0, 'a', 'b', 'c', 0, 9}, true, "abc", 1},
        {"prefix 0 keeps the destination", {0, 0, 0, 0, 'x'}, true, "keep", 1},
        {"missing NUL consumes only the prefix", {6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'}, false,
         "keep", 6},
        {"prefix beyond the end", {9, 0, 0, 0, 'a', 0}, false, "keep", 2},
        {"fewer than 4 bytes", {1, 0, 0}, false, "keep", 3},
        {"inner NUL kept", {4, 0, 0, 0, 'a', 0, 'b', 0}, true, std::string("a\0b", 3), 0},
    };
    for (const auto& c : cases)
    {
        RawData buffer(c.bytes.data(), c.bytes.size(), true);
        std::string value = "keep";
        EXPECT_EQ(buffer.readData(value), c.ok) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(buffer.getRemainingBytes(), c.remaining) << c.what;
    }
}

TEST(RawDataTest, ShortReadsConsumeNothing)
{
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7};
    RawData buffer(bytes, sizeof bytes, false);
    long l = 42;
    double d = 2.5;
    Poco::UUID id;
    EXPECT_FALSE(buffer.readData(l));
    EXPECT_FALSE(buffer.readData(d));
    EXPECT_FALSE(buffer.readData(id));
    EXPECT_EQ(l, 42);
    EXPECT_EQ(d, 2.5);
    unsigned char out[7];
    EXPECT_FALSE(buffer.readData(out, 0));
    EXPECT_FALSE(buffer.readData(nullptr, 1));
    int i;
    ASSERT_TRUE(buffer.readData(i));
    EXPECT_EQ(i, 0x04030201);
    EXPECT_EQ(buffer.getRemainingBytes(), 3u);
}

TEST(RawDataTest, WrappedMemoryIsWrittenInPlaceAndCopiesAreIndependent)
{
    unsigned char memory[4] = {0, 0, 0, 0};
    {
        RawData wrapped(memory, sizeof memory, false);
        ASSERT_TRUE(wrapped.writeData(0x0A0B0C0D));
        EXPECT_EQ(wrapped.getRawData(), memory);
    }
    EXPECT_EQ(Bytes(memory, memory + 4), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));

    RawData copy(memory, sizeof memory, true);
    ASSERT_TRUE(copy.writeData(0));
    EXPECT_EQ(memory[0], 0x0D);
    EXPECT_NE(copy.getRawData(), memory);
}

TEST(RawDataTest, SizesBeyondThe32BitModelAreRejected)
{
    const unsigned long tooBig = 1UL << 32;
    EXPECT_THROW(RawData buffer(tooBig), std::length_error);
    unsigned char byte = 0;
    EXPECT_THROW(RawData buffer(&byte, tooBig, true), std::length_error);
    EXPECT_NO_THROW(RawData buffer(&byte, 1, true));
}

TEST(RawDataTest, FileLoadAndWriteCoverTheWholeMemory)
{
    FerryTest::TempDir dir;
    const std::string content("\x01\x02\0\xFF payload", 12);
    dir.write("in.bin", content);

    RawData loaded(dir / "in.bin");
    EXPECT_EQ(loaded.getTotalBytes(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded.getRawData()), loaded.getTotalBytes()),
              content);

    int skipped;
    ASSERT_TRUE(loaded.readData(skipped));
    ASSERT_TRUE(loaded.writeFile(dir / "out.bin"));
    EXPECT_EQ(dir.read("out.bin"), content);

    dir.write("empty.bin", "");
    EXPECT_EQ(RawData(dir / "empty.bin").getTotalBytes(), 0u);

    try
    {
        RawData missing(dir / "missing.bin");
        FAIL() << "a missing file loaded";
    }
    catch (const Varmel::StdBootException& e)
    {
        EXPECT_EQ(e.message(), "Cannot load RawData from file");
    }
}

TEST(RawDataTest, Base64FormsAndSwapBytes)
{
    unsigned char abc[] = {'a', 'b', 'c'};
    std::string text = "stale";
    RawData::encode64(text, abc, 3);
    EXPECT_EQ(text, "YWJj");

    std::string decoded = "x";
    RawData::decode64("YWJj", decoded);
    EXPECT_EQ(decoded, "xabc");

    // 60 bytes give 80 characters: a line break after the 72nd.
    std::vector<unsigned char> zeros(60, 0);
    RawData::encode64(text, zeros.data(), zeros.size());
    EXPECT_EQ(text, std::string(72, 'A') + "\r\n" + std::string(8, 'A'));
    decoded.clear();
    RawData::decode64(text, decoded);
    EXPECT_EQ(decoded, std::string(60, '\0'));

    decoded.clear();
    EXPECT_NO_THROW(RawData::decode64("YWJj*!!", decoded));
    EXPECT_EQ(decoded, "abc");

    unsigned char src[] = {1, 2, 3, 4};
    unsigned char dst[] = {9, 9, 9, 9};
    Varmel::Data::SwapBytes(src, dst, 0);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{9, 9, 9, 9}));
    Varmel::Data::SwapBytes(src, dst, 4);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{4, 3, 2, 1}));
}

TEST(RawDataTest, ExceptionCopiesShareTheAttachedBuffer)
{
    boost::shared_ptr<RawData> data(new RawData(4UL));
    Varmel::Exception original("with data", "", data);
    EXPECT_EQ(data.use_count(), 2);
    {
        Varmel::Exception copy(original);
        EXPECT_EQ(data.use_count(), 3);
        EXPECT_EQ(copy.data().get(), data.get());
        Varmel::Exception assigned;
        assigned = copy;
        EXPECT_EQ(data.use_count(), 4);
        std::unique_ptr<Varmel::Exception> cloned(original.clone());
        EXPECT_EQ(data.use_count(), 5);
    }
    EXPECT_EQ(data.use_count(), 2);
}
