/*
 * Exercises a field that holds one value out of eight kinds, or nothing. The number of a kind ties
 * the tests together: it is what which() returns, the place of the matching getter in the helper's
 * list, and the first four bytes of the byte form. Changing the order of the kinds would therefore
 * also change stored data. Writing and reading go through a shared buffer with a cursor, so the
 * tests check where the cursor stands as well as the result.
 */
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ByteForm.h"
#include "core/VariantField.h"

using Varmel::Data::BadVariantRequest;
using Varmel::Data::RawData;
using Varmel::Data::VariantField;
using FerryTest::Buffer;
using FerryTest::Bytes;
using FerryTest::bufferOf;
using FerryTest::bytesOf;

namespace {

// Which getters answer: bool, int, double, string, int64, uint64, uint32, raw.
std::vector<bool> answeringGetters(VariantField field)
{
    // The order must follow the kind numbers, since the caller marks the expected getter by its
    // kind. The getters run on the function's own copy, so constant fields and temporaries can be
    // passed in.
    const std::vector<std::function<void(VariantField&)>> getters = {
        [](VariantField& f) { f.getBool(); },   [](VariantField& f) { f.getInt(); },
        [](VariantField& f) { f.getDouble(); }, [](VariantField& f) { f.getString(); },
        [](VariantField& f) { f.getInt64(); },  [](VariantField& f) { f.getUInt64(); },
        [](VariantField& f) { f.getUInt32(); }, [](VariantField& f) { f.getRawData(); },
    };
    std::vector<bool> answers;
    for (const auto& get : getters)
    {
        // Only BadVariantRequest counts as a refusal; a different exception leaves the function
        // and fails the test.
        try
        {
            get(field);
            answers.push_back(true);
        }
        catch (const BadVariantRequest& e)
        {
            // The message is in displayText() alone, so a handler that logs what() prints an empty
            // text.
            EXPECT_STREQ(e.what(), "");
            EXPECT_EQ(e.displayText(), "Bad Variant Request!");
            answers.push_back(false);
        }
    }
    return answers;
}

} // namespace

TEST(VariantFieldTest, EachKindAnswersOnlyItsOwnGetter)
{
    Buffer data(new RawData(2UL));
    struct Case
    {
        const char* what;
        VariantField field;
        int kind;
    };
    // The literal row matters because a char pointer converts to bool more readily than to
    // std::string; without a constructor of its own it would become a bool. The suffixes L, UL and
    // u pick the constructor and with it the kind.
    const std::vector<Case> cases = {
        {"bool", VariantField(true), 0},
        {"int", VariantField(5), 1},
        {"double", VariantField(0.5), 2},
        {"literal", VariantField("text"), 3},
        {"string", VariantField(std::string("text")), 3},
        {"long", VariantField(5L), 4},
        {"unsigned long", VariantField(5UL), 5},
        {"unsigned int", VariantField(5u), 6},
        {"buffer", VariantField(data), 7},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(c.field.isEmpty()) << c.what;
        EXPECT_EQ(c.field.getImpl().which(), c.kind) << c.what;
        // One getter in eight may answer. Nothing is converted, not even an int to the wider
        // int64.
        std::vector<bool> expected(8, false);
        expected[c.kind] = true;
        EXPECT_EQ(answeringGetters(c.field), expected) << c.what;
    }
    // An empty field refuses every getter instead of giving a default.
    EXPECT_EQ(answeringGetters(VariantField()), std::vector<bool>(8, false));
    EXPECT_TRUE(VariantField().isEmpty());

    VariantField five(5), text("text"), buffer(data);
    EXPECT_EQ(five.getInt(), 5);
    EXPECT_EQ(text.getString(), "text");
    EXPECT_EQ(buffer.getRawData().get(), data.get());
    // The three owners are data itself, the field in the table and the field named buffer.
    EXPECT_EQ(data.use_count(), 3) << "copies share the buffer";
}

TEST(VariantFieldTest, PrintingUsesTheStreamSettings)
{
    Buffer data(new RawData(1UL));
    struct Case
    {
        VariantField field;
        std::string text;
        std::string html;
    };
    // Doubles print with the stream's default of six significant digits. An empty field prints as
    // 0, so the text cannot tell it from a number 0.
    const std::vector<Case> cases = {
        {VariantField(), "0", "0"},
        {VariantField(true), "1", "1"},
        {VariantField(-7), "-7", "-7"},
        {VariantField(1234567.0), "1.23457e+06", "1.23457e+06"},
        {VariantField("<b>"), "<b>", "<b>"},
        {VariantField(-5L), "-5", "-5"},
        {VariantField(18446744073709551615UL), "18446744073709551615", "18446744073709551615"},
        {VariantField(4294967295u), "4294967295", "4294967295"},
    };
    for (const auto& c : cases)
    {
        std::ostringstream text, html;
        c.field.toString(text);
        c.field.toHTML(html);
        // The text form is padded on the right to 20 characters, the HTML form is not. The largest
        // uint64 has exactly 20 digits and gets no blank, so a longer text in the table would make
        // this count wrap around.
        EXPECT_EQ(text.str(), c.text + std::string(20 - c.text.size(), ' '));
        EXPECT_EQ(html.str(), c.html);
        // The left alignment stays set on the caller's stream and affects later padded output
        // there.
        EXPECT_TRUE(text.flags() & std::ios::left);
    }

    std::ostringstream text, html, address;
    // The text form shows a fixed marker, 12 characters and 8 blanks. The HTML form prints the
    // address, which equals data.get() because the field shares the buffer.
    VariantField(data).toString(text);
    VariantField(data).toHTML(html);
    address << static_cast<const void*>(data.get());
    EXPECT_EQ(text.str(), "[BinaryData]        ");
    EXPECT_EQ(html.str(), address.str());

    std::ostringstream alpha;
    alpha << std::boolalpha;
    VariantField(true).toHTML(alpha);
    EXPECT_EQ(alpha.str(), "true");
}

TEST(VariantFieldTest, ByteFormOfEachKind)
{
    Buffer data(new RawData(3UL));
    // Filling the buffer leaves its cursor at the end, which the last check of this test relies
    // on.
    data->writeData(reinterpret_cast<const unsigned char*>("xyz"), 3);
    struct Case
    {
        const char* what;
        VariantField field;
        Bytes bytes;
    };
    // Numbers are little-endian, and a bool takes four bytes. A text's length counts its closing
    // NUL: "abc" has length 4, the empty text 1. A buffer has an eight-byte length and no NUL.
    const std::vector<Case> cases = {
        {"bool", VariantField(true), {0, 0, 0, 0, 1, 0, 0, 0}},
        {"int", VariantField(5), {1, 0, 0, 0, 5, 0, 0, 0}},
        {"double", VariantField(1.0), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"abc", VariantField("abc"), {3, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"empty text", VariantField(""), {3, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"int64", VariantField(-2L), {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint64", VariantField(1UL), {5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"uint32", VariantField(0x01020304u), {6, 0, 0, 0, 4, 3, 2, 1}},
        {"buffer", VariantField(data), {7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'}},
    };
    for (const auto& c : cases)
    {
        // The size includes the four bytes of the kind, so it can be used directly to allocate the
        // buffer for a write.
        EXPECT_EQ(c.field.getSize(), static_cast<long>(c.bytes.size())) << c.what;
        EXPECT_EQ(bytesOf(c.field), c.bytes) << c.what;

        Buffer in = bufferOf(c.bytes);
        VariantField back;
        ASSERT_TRUE(back.read(in)) << c.what;
        EXPECT_EQ(back.getImpl().which(), c.field.getImpl().which()) << c.what;
        EXPECT_EQ(bytesOf(back), c.bytes) << c.what;
    }

    // The buffer is written whole, wherever its own cursor stands.
    EXPECT_EQ(data->getRemainingBytes(), 0u);
}

TEST(VariantFieldTest, ByteFormWriteFailsWholeOrNotAtAll)
{
    Buffer empty(new RawData(8UL));
    EXPECT_EQ(VariantField().getSize(), 0);
    EXPECT_FALSE(VariantField().write(empty));
    EXPECT_EQ(empty->getRemainingBytes(), 8u);

    // Room for the kind but not the value: nothing may be left behind.
    Buffer shortOne(new RawData(11UL));
    // The double needs 4 + 8 = 12 bytes and there are 11.
    EXPECT_FALSE(VariantField(1.0).write(shortOne));
    EXPECT_EQ(shortOne->getRemainingBytes(), 11u);
}

TEST(VariantFieldTest, ByteFormReadRules)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool ok;
        bool empty;
        unsigned long remaining;
    };
    // A true result does not promise a value: an unknown kind reads as true and leaves the field
    // empty. Failing reads do not rewind. The cut value has used up its kind and leaves 2 of 6
    // bytes; both refused lengths have used up 12 bytes. A buffer of length zero is refused as
    // well.
    const std::vector<Case> cases = {
        {"no kind", {3, 0}, false, true, 2},
        {"unknown kind", {9, 0, 0, 0, 1, 2}, true, true, 2},
        {"cut value", {1, 0, 0, 0, 5, 0}, false, true, 2},
        {"empty buffer value", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, true, 0},
        // A corrupt length must be refused before anything is allocated for it.
        {"buffer length beyond the end", {7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1},
         false, true, 1},
        {"buffer length one too many", {7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2}, false, true, 2},
    };
    for (const auto& c : cases)
    {
        Buffer in = bufferOf(c.bytes);
        VariantField field;
        EXPECT_EQ(field.read(in), c.ok) << c.what;
        EXPECT_EQ(field.isEmpty(), c.empty) << c.what;
        EXPECT_EQ(in->getRemainingBytes(), c.remaining) << c.what;
    }

    // Only 1 reads as true; 2 does not.
    const std::vector<std::pair<Bytes, bool>> booleans = {
        {{0, 0, 0, 0, 1, 0, 0, 0}, true},
        {{0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0, 0, 0, 0, 2, 0, 0, 0}, false},
    };
    for (const auto& b : booleans)
    {
        Buffer in = bufferOf(b.first);
        VariantField field;
        ASSERT_TRUE(field.read(in));
        EXPECT_EQ(field.getBool(), b.second);
    }

    // A failed read leaves a field that held a value as it was.
    Buffer cut = bufferOf({1, 0, 0, 0, 5});
    VariantField kept(7);
    EXPECT_FALSE(kept.read(cut));
    EXPECT_EQ(kept.getInt(), 7);

    Buffer buffer = bufferOf({7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'});
    VariantField raw;
    ASSERT_TRUE(raw.read(buffer));
    EXPECT_EQ(raw.getRawData()->getTotalBytes(), 2u);
    // The new buffer's cursor stands at its start, so its content can be read without a reset.
    EXPECT_EQ(raw.getRawData()->getRemainingBytes(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.getRawData()->getRawData()), 2), "hi");
}
