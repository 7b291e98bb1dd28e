#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace Varmel {
namespace Data {

// An immutable text held once for all its holders. A synced folder of a
// million items repeats a few thousand folder paths and a handful of sync
// folders, attribute lists, flags and display names; each distinct text is
// kept once in a process-wide pool, and a holder is a single pointer. The empty
// text holds nothing. The last holder of a text removes it from the pool.
//
// Holders may be copied and dropped on any thread: the pool takes a lock to
// find or remove a text, copies count atomically. A holder itself, like a
// std::string, is not for changing from two threads at once.
class SharedText
{
public:
    SharedText() noexcept = default;
    explicit SharedText(std::string_view text);
    SharedText(const SharedText& other) noexcept;
    SharedText(SharedText&& other) noexcept : m_entry(other.m_entry) { other.m_entry = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    ~SharedText();

    // Valid as long as this holder holds the text.
    const std::string& str() const noexcept;
    bool empty() const noexcept { return m_entry == nullptr; }
    // Equal texts share their entry, so the comparison of two holders is one
    // of pointers.
    bool operator==(const SharedText& other) const noexcept { return m_entry == other.m_entry; }
    bool operator!=(const SharedText& other) const noexcept { return m_entry != other.m_entry; }

    // The number of distinct texts held at present.
    static std::size_t poolSize();

private:
    struct Entry;
    struct Pool;
    static Pool& pool();
    static void release(Entry* entry) noexcept;

    Entry* m_entry = nullptr;
};

} // namespace Data
} // namespace Varmel
