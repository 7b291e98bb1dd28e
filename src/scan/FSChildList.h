#pragma once
// The entries of one folder of the tree snapshot, by NFC name. A snapshot of a
// million files holds a million of them, so an entry is a fixed record of 32
// bytes and its names sit in one text per folder; the folder's path, the
// extension and whether the name is hidden are not kept per entry but derived.
// Read as a map of FSEntry by name (at, count, iteration in name order), or
// entry by entry without building an FSEntry (entry, find).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>
#include "scan/FSEntry.h"

namespace Varmel {
namespace Sync {

class FSChildList
{
    struct Item
    {
        Poco::Int64 size;
        Poco::Int64 modified; // Poco::Timestamp's microseconds
        std::uint32_t textAt; // the name, then the disk name where it differs
        std::uint16_t nameLength;
        std::uint16_t diskNameLength; // 0: the disk spells the name as it is
        std::uint16_t subMicros; // nanoseconds of the time beyond modified
        std::uint8_t flags;
    };

public:
    // One entry, valid while its list is neither changed nor destroyed.
    class Entry
    {
    public:
        std::string_view name() const;
        // The spelling every disk access goes through.
        std::string_view diskName() const;
        bool hasDiskName() const { return m_item->diskNameLength != 0; }
        FSType type() const { return (m_item->flags & FLAG_FOLDER) ? FSTypeFolder : FSTypeFile; }
        Poco::Int64 size() const { return m_item->size; }
        Poco::Timestamp modified() const { return Poco::Timestamp(m_item->modified); }
        unsigned modifiedSubMicros() const { return m_item->subMicros; }
        bool hidden() const { return (m_item->flags & FLAG_HIDDEN) != 0; }
        bool isLink() const { return (m_item->flags & FLAG_LINK) != 0; }
        bool error() const { return (m_item->flags & FLAG_ERROR) != 0; }
        // After the last ".", ASCII letters lower-cased; "" for an entry that
        // could not be inspected.
        void extension(std::string& out) const;
        FSEntry expand() const;
        // The same into an entry whose texts keep their capacity.
        void expandInto(FSEntry& out) const;

    private:
        friend class FSChildList;
        Entry(const FSChildList& list, const Item& item) : m_list(&list), m_item(&item) {}
        const FSChildList* m_list;
        const Item* m_item;
    };

    // Map-like iteration, building each FSEntry as it is reached.
    class const_iterator
    {
    public:
        typedef std::pair<const std::string, FSEntry> value_type;
        const_iterator(const FSChildList& list, std::size_t index) : m_list(&list), m_index(index) {}
        const value_type& operator*() const;
        const value_type* operator->() const { return &**this; }
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

    private:
        const FSChildList* m_list;
        std::size_t m_index;
        mutable std::optional<value_type> m_value;
    };

    explicit FSChildList(const std::string& folderPath = std::string()) : m_folderPath(folderPath) {}

    // An entry finish() dropped because an earlier one has its name: the
    // name as the disk spells it (another Unicode form of that one's).
    struct Twin
    {
        std::string diskName;
        FSType type;
    };

    // Filling, in the order the walk finds the entries; finish() then orders
    // them by name and keeps the first of a name, telling the others to
    // twins when given. A disk name equal to the name is not kept. Names
    // longer than 65,535 bytes (a file system allows 255) are refused with
    // std::length_error.
    void add(std::string_view name, std::string_view diskName, FSType type, Poco::Int64 size,
        const Poco::Timestamp& modified, bool hidden, bool isLink, bool error, unsigned subMicros = 0);
    void add(const FSEntry& entry);
    void finish(std::vector<Twin>* twins = nullptr);

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    Entry entry(std::size_t index) const { return Entry(*this, m_items[index]); }
    // The entry of a name; nullopt when there is none.
    std::optional<Entry> find(std::string_view name) const;
    std::size_t count(std::string_view name) const { return find(name) ? 1 : 0; }
    // Throws std::out_of_range when there is no entry of the name.
    FSEntry at(std::string_view name) const;
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, m_items.size()); }

    // The folder's localFullPath, which every entry's FSEntry::path holds.
    const std::string& folderPath() const { return m_folderPath; }

private:
    enum Flags : std::uint8_t
    {
        FLAG_FOLDER = 1,
        FLAG_HIDDEN = 2,
        FLAG_LINK = 4,
        FLAG_ERROR = 8
    };

    std::string m_folderPath;
    std::vector<Item> m_items;
    std::string m_texts;
};

} // namespace Sync
} // namespace Varmel
