/*
 * Packs a folder's entries into fixed records that point into one shared text, and rebuilds full
 * entries on demand. Records are appended in any order by add; finish then sorts them by name and
 * drops repeated names. The lookups search by halves, so they rely on finish having run after the
 * last add.
 */
#include "scan/FSChildList.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <Poco/Ascii.h>

namespace Varmel {
namespace Sync {

std::string_view FSChildList::Entry::name() const
{
    return std::string_view(m_list->m_texts).substr(m_item->textAt, m_item->nameLength);
}

std::string_view FSChildList::Entry::diskName() const
{
    if (!hasDiskName())
        return name();
    // The disk name directly follows the name: with textAt 10, nameLength 5 and diskNameLength 6
    // it takes bytes 15 to 20.
    return std::string_view(m_list->m_texts).substr(m_item->textAt + m_item->nameLength, m_item->diskNameLength);
}

void FSChildList::Entry::extension(std::string& out) const
{
    out.clear();
    if (error())
        return;
    const std::string_view text = name();
    // Only the last dot counts: "a.tar.GZ" gives "gz", ".profile" gives "profile", and "name."
    // gives an empty text.
    const std::string_view::size_type dot = text.rfind('.');
    if (dot == std::string_view::npos)
        return;
    out.assign(text.substr(dot + 1));
    for (char& c : out)
        c = Poco::Ascii::toLower(c);
}

FSEntry FSChildList::Entry::expand() const
{
    FSEntry out;
    expandInto(out);
    return out;
}

void FSChildList::Entry::expandInto(FSEntry& out) const
{
    out.name.assign(name());
    if (hasDiskName())
        out.diskName.assign(diskName());
    else
        out.diskName.clear();
    out.path = m_list->m_folderPath;
    out.type = type();
    out.error = error();
    // An entry marked with an error gets zero size and time here, whatever its record holds.
    out.size = out.error ? 0 : size();
    out.modified = out.error ? Poco::Timestamp() : modified();
    out.modifiedSubMicros = out.error ? 0 : modifiedSubMicros();
    extension(out.extension);
    out.hidden = hidden();
    out.isLink = isLink();
}

const FSChildList::const_iterator::value_type& FSChildList::const_iterator::operator*() const
{
    // Built at the first dereference and kept until the iterator advances, so a reference obtained
    // here ends with the next increment.
    if (!m_value)
    {
        const Entry entry = m_list->entry(m_index);
        m_value.emplace(std::string(entry.name()), entry.expand());
    }
    return *m_value;
}

FSChildList::const_iterator& FSChildList::const_iterator::operator++()
{
    ++m_index;
    m_value.reset();
    return *this;
}

void FSChildList::add(std::string_view name, std::string_view diskName, FSType type, Poco::Int64 size,
    const Poco::Timestamp& modified, bool hidden, bool isLink, bool error, unsigned subMicros)
{
    // A stored length of 0 is what hasDiskName reads as "same spelling".
    if (diskName == name)
        diskName = std::string_view();
    // Lengths are kept in 16 bits and offsets in 32; both limits are tested before anything is
    // appended, so a refused entry leaves the list as it was.
    const std::size_t limit = std::numeric_limits<std::uint16_t>::max();
    if (name.size() > limit || diskName.size() > limit)
        throw std::length_error("entry name too long for the tree snapshot");
    if (m_texts.size() + name.size() + diskName.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("folder too large for the tree snapshot");
    Item item;
    item.size = size;
    item.modified = modified.epochMicroseconds();
    // A remainder of 1000 or more is no part of a microsecond and is stored as 0.
    item.subMicros = static_cast<std::uint16_t>(subMicros < 1000 ? subMicros : 0);
    item.textAt = static_cast<std::uint32_t>(m_texts.size());
    item.nameLength = static_cast<std::uint16_t>(name.size());
    item.diskNameLength = static_cast<std::uint16_t>(diskName.size());
    item.flags = static_cast<std::uint8_t>((type == FSTypeFolder ? FLAG_FOLDER : 0) | (hidden ? FLAG_HIDDEN : 0) |
                                           (isLink ? FLAG_LINK : 0) | (error ? FLAG_ERROR : 0));
    m_texts.append(name).append(diskName);
    m_items.push_back(item);
}

void FSChildList::add(const FSEntry& entry)
{
    add(entry.name, entry.diskName, entry.type, entry.size, entry.modified, entry.hidden, entry.isLink,
        entry.error, entry.modifiedSubMicros);
}

void FSChildList::finish(std::vector<Twin>* twins)
{
    auto nameOf = [this](const Item& item) {
        return std::string_view(m_texts).substr(item.textAt, item.nameLength);
    };
    // Stability keeps equal names in the order they were added, which decides the one that stays.
    // The byte order used here must match the comparison in find.
    std::stable_sort(m_items.begin(), m_items.end(),
        [&nameOf](const Item& a, const Item& b) { return nameOf(a) < nameOf(b); });
    // Must run before the duplicates are erased. Of three entries with one name, the second and
    // third each equal their predecessor, so both are reported.
    if (twins)
        for (std::size_t i = 1; i < m_items.size(); ++i)
            if (nameOf(m_items[i]) == nameOf(m_items[i - 1]))
            {
                const Entry twin(*this, m_items[i]);
                twins->push_back(Twin{std::string(twin.diskName()), twin.type()});
            }
    // The first entry of a name stays; the texts of the others are left.
    m_items.erase(std::unique(m_items.begin(), m_items.end(),
                      [&nameOf](const Item& a, const Item& b) { return nameOf(a) == nameOf(b); }),
        m_items.end());
    m_items.shrink_to_fit();
    m_texts.shrink_to_fit();
}

std::optional<FSChildList::Entry> FSChildList::find(std::string_view name) const
{
    const std::string_view texts(m_texts);
    auto found = std::lower_bound(m_items.begin(), m_items.end(), name, [&texts](const Item& item, std::string_view wanted) {
        return texts.substr(item.textAt, item.nameLength) < wanted;
    });
    // The search stops at the first name not below the wanted one, which may be another: looking
    // for "b" among "a" and "c" lands on "c".
    if (found == m_items.end() || texts.substr(found->textAt, found->nameLength) != name)
        return std::nullopt;
    return Entry(*this, *found);
}

FSEntry FSChildList::at(std::string_view name) const
{
    const std::optional<Entry> found = find(name);
    if (!found)
        throw std::out_of_range("no entry " + std::string(name));
    return found->expand();
}

} // namespace Sync
} // namespace Varmel
