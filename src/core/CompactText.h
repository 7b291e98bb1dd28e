#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace Varmel {
namespace Data {

// A text kept in the eight bytes of the object itself when it has one of the
// forms that the content checks of a file take: an unsigned decimal number
// without leading zeros (a checksum, an inode, seconds) or a date and time
// written "YYYY-MM-DD HH:MM:SS". Any other text is kept on the heap as it is.
// Either way it reads back byte for byte as it was given.
class CompactText
{
public:
    CompactText() noexcept = default;
    explicit CompactText(std::string_view text);
    CompactText(const CompactText& other);
    CompactText(CompactText&& other) noexcept : m_word(other.m_word) { other.m_word = 0; }
    CompactText& operator=(const CompactText& other);
    CompactText& operator=(CompactText&& other) noexcept;
    ~CompactText();

    std::string str() const;
    bool empty() const noexcept { return m_word == 0; }

private:
    // The low two bits tell the form: 0 a pointer to a heap copy (0 itself is
    // the empty text), 1 a number, 2 a date and time; the value sits above them.
    enum Form : std::uint64_t
    {
        HEAP = 0,
        NUMBER = 1,
        DATE_TIME = 2,
    };
    static const std::uint64_t FORM_MASK = 3;

    static std::uint64_t heapCopy(std::string_view text);
    static void freeHeap(std::uint64_t word) noexcept;

    std::uint64_t m_word = 0;
};

} // namespace Data
} // namespace Varmel
