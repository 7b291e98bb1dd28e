/*
 * Packs a text into one 64-bit word, or into a heap block whose address becomes that word. The
 * constructor tries the number form, then the date form, then the heap, and str() reverses
 * whichever form the low two bits name. A form is taken only if it can give back exactly the same
 * characters. Copies, moves and the destructor must treat a non-zero heap word as owned by one
 * object.
 */
#include "core/CompactText.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Varmel {
namespace Data {

namespace {

// Eighteen digits stay below 2^62, which the two form bits leave.
const std::size_t kMaxDigits = 18;
// "YYYY-MM-DD HH:MM:SS": the year in 14 bits, the other five fields in 7 each.
const std::size_t kDateTimeLength = 19;
const unsigned kFieldBits = 7;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "0" is accepted but "007" is not, as its leading zeros could not be restored. On false, value
// may hold a partial result.
bool parseNumber(std::string_view text, std::uint64_t& value)
{
    if (text.empty() || text.size() > kMaxDigits || (text[0] == '0' && text.size() > 1))
        return false;
    value = 0;
    for (char c : text)
    {
        if (!isDigit(c))
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

unsigned twoDigits(std::string_view text, std::size_t at)
{
    return static_cast<unsigned>(text[at] - '0') * 10 + static_cast<unsigned>(text[at + 1] - '0');
}

// Checks the shape and not the calendar: "2024-99-99 99:99:99" is packed too, since two digits
// always fit 7 bits and come back unchanged.
bool parseDateTime(std::string_view text, std::uint64_t& packed)
{
    if (text.size() != kDateTimeLength)
        return false;
    for (std::size_t i = 0; i < kDateTimeLength; ++i)
    {
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (want ? text[i] != want : !isDigit(text[i]))
            return false;
    }
    // For "2024-05-17 08:30:09" this gives 2024; the first round of the loop then makes 2024 * 128
    // + 5 = 259077, and the seconds end up in the lowest bits.
    packed = twoDigits(text, 0) * 100 + twoDigits(text, 2);
    for (std::size_t at : {5, 8, 11, 14, 17})
        packed = packed << kFieldBits | twoDigits(text, at);
    return true;
}

void putTwoDigits(char* out, unsigned value)
{
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

std::string formatDateTime(std::uint64_t packed)
{
    char text[kDateTimeLength];
    // Fields come out in the reverse of the packing order, seconds first, until only the year is
    // left.
    const std::size_t fieldAt[] = {17, 14, 11, 8, 5};
    for (std::size_t at : fieldAt)
    {
        putTwoDigits(text + at, static_cast<unsigned>(packed & ((1u << kFieldBits) - 1)));
        packed >>= kFieldBits;
    }
    const unsigned year = static_cast<unsigned>(packed);
    putTwoDigits(text, year / 100);
    putTwoDigits(text + 2, year % 100);
    text[4] = text[7] = '-';
    text[10] = ' ';
    text[13] = text[16] = ':';
    return std::string(text, kDateTimeLength);
}

} // namespace

CompactText::CompactText(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        m_word = 0;
    else if (parseNumber(text, value))
        m_word = value << 2 | NUMBER;
    else if (parseDateTime(text, value))
        m_word = value << 2 | DATE_TIME;
    else
        m_word = heapCopy(text);
}

// Only a heap word needs a block of its own; sharing the address would free it twice.
CompactText::CompactText(const CompactText& other)
    : m_word((other.m_word & FORM_MASK) == HEAP && other.m_word ? heapCopy(other.str()) : other.m_word)
{
}

CompactText& CompactText::operator=(const CompactText& other)
{
    if (this != &other)
    {
        // The copy is made before the old block is freed, so a failed allocation leaves this
        // object unchanged.
        const std::uint64_t word =
            (other.m_word & FORM_MASK) == HEAP && other.m_word ? heapCopy(other.str()) : other.m_word;
        freeHeap(m_word);
        m_word = word;
    }
    return *this;
}

CompactText& CompactText::operator=(CompactText&& other) noexcept
{
    if (this != &other)
    {
        freeHeap(m_word);
        m_word = other.m_word;
        // The source gives up the block, and its destructor then has nothing to free.
        other.m_word = 0;
    }
    return *this;
}

CompactText::~CompactText()
{
    freeHeap(m_word);
}

std::string CompactText::str() const
{
    switch (m_word & FORM_MASK)
    {
    case NUMBER:
        return std::to_string(m_word >> 2);
    case DATE_TIME:
        return formatDateTime(m_word >> 2);
    default:
        break;
    }
    if (!m_word)
        return std::string();
    const char* block = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(m_word));
    std::uint32_t size = 0;
    std::memcpy(&size, block, sizeof size);
    return std::string(block + sizeof size, size);
}

// A block of the text's length and its bytes. The allocator aligns it to at
// least 8 bytes, so the form bits of its address are 0.
std::uint64_t CompactText::heapCopy(std::string_view text)
{
    // The block stores its length in 32 bits, so a longer text is refused.
    if (text.size() > UINT32_MAX)
        throw std::length_error("text too long");
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    char* block = static_cast<char*>(::operator new(sizeof size + text.size()));
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof size, text.data(), text.size());
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
}

void CompactText::freeHeap(std::uint64_t word) noexcept
{
    // Number and date words are values, not addresses, and must not reach delete.
    if (word && (word & FORM_MASK) == HEAP)
        ::operator delete(reinterpret_cast<char*>(static_cast<std::uintptr_t>(word)));
}

} // namespace Data
} // namespace Varmel
