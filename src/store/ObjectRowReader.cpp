/*
 * Turns the rows of a result set into sync records while keeping repeated texts in memory once.
 * The constructor resolves the column positions, and read() then converts whichever row is
 * current, without moving to the next. For each row the identifier is decoded directly, and the
 * parent is looked up in a hash table that leads to the text sets last used under it. A row that
 * matches one of those sets shares it with earlier records; otherwise a new set is made and
 * remembered. These caches change inside const methods, so one reader must not be used by two
 * threads at once.
 */
#include "store/ObjectRowReader.h"

#include <boost/make_shared.hpp>
#include <Poco/UUID.h>

#include "database/wxSQLite3ResultSet.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

namespace {

// The position of a name is its value in the Column enum, so both lists must be changed together
// and in the same order. The assertion in the constructor compares only their lengths.
const char* const kColumnNames[] = {
    "OBJID", "TYPE", "NAME", "PARENT", "FULLPATH", "SIZE", "MODIFIED", "ATTRIBS", "FLAGS", "FRIENDLY",
    "UPDATEDVERSION", "UPDATEDPEER", "CREATEDVERSION", "CREATEDPEER", "ISDELETED", "SYNCFOLDER", "LOCALPARENT",
    "LOCALFULLPATH", "FILECRC", "FILEMOD", "FILEID", "FILEMODNS", "SENTVERSION", "SENTAT", "PLACEDAT"};

// The value of each hex digit, -1 for any other byte.
struct HexDigits
{
    HexDigits()
    {
        for (int& value : values)
            value = -1;
        for (int i = 0; i < 10; ++i)
            values['0' + i] = i;
        for (int i = 0; i < 6; ++i)
            values['a' + i] = values['A' + i] = 10 + i;
    }
    // Plain char may be signed; without the cast a byte above 127 could become a negative index.
    int operator()(char c) const { return values[static_cast<unsigned char>(c)]; }
    int values[256];
};

} // namespace

// Every break leaves i below 36, which sends the text to Poco's parser at the end. So the quick
// path never rejects a text itself, it only declines it.
Poco::UUID ObjectRowReader::uuidOf(const char* text, std::size_t size)
{
    static const HexDigits hexValue;
    if (size == 36)
    {
        char bytes[16];
        int n = 0;
        std::size_t i = 0;
        while (i < 36)
        {
            // The hyphens split the text into groups of 8, 4, 4, 4 and 12 digits. All are even, so
            // a pair never spans a hyphen, the last pair is read at 34 and 35, and exactly 16
            // bytes are filled.
            if (i == 8 || i == 13 || i == 18 || i == 23)
            {
                if (text[i] != '-')
                    break;
                ++i;
                continue;
            }
            const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
            if (high < 0 || low < 0)
                break;
            // For example "3f" gives 3 and 15, and 3 << 4 | 15 is 63.
            bytes[n++] = static_cast<char>(high << 4 | low);
            i += 2;
        }
        if (i == 36)
        {
            Poco::UUID id;
            // Takes the bytes in network order, the same order as the digits in the text.
            id.copyFrom(bytes);
            return id;
        }
    }
    // With size 0 the pointer is not touched, so it may be null; Poco's parser then gets an empty
    // string.
    return Poco::UUID(size > 0 ? std::string(text, size) : std::string());
}

ObjectRowReader::ObjectRowReader(wxSQLite3ResultSet& rs) : m_rs(rs)
{
    static_assert(sizeof(kColumnNames) / sizeof(kColumnNames[0]) == COLUMN_COUNT, "one name per column");
    for (int i = 0; i < COLUMN_COUNT; ++i)
        m_index[i] = m_rs.FindColumnIndex(kColumnNames[i]);
}

std::string ObjectRowReader::text(Column column) const
{
    return m_rs.GetStdString(m_index[column]);
}

std::string_view ObjectRowReader::view(Column column) const
{
    return m_rs.GetText(m_index[column]);
}

ObjectRowReader::Seen& ObjectRowReader::seen(std::string_view parent) const
{
    // Open addressing over a power-of-two table of hashes and pointers: the
    // rows of a large folder come in no order of their parents, and a probe
    // that stays in one small array misses the cache less than a tree or a
    // table of linked nodes.
    const std::size_t hash = std::hash<std::string_view>()(parent);
    // Growing first keeps at least half the slots free, so the probe below always meets a free one
    // and ends. With 1024 slots, 512 parents fit; the next call doubles the table.
    if (m_slots.size() < 2 * (m_parents.size() + 1))
        grow();
    const std::size_t mask = m_slots.size() - 1;
    // The mask works as a remainder because the size is a power of two: with 1024 slots, hash 1030
    // starts at slot 6, and slot 1023 is followed by slot 0.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask)
    {
        Slot& slot = m_slots[i];
        if (!slot.seen)
        {
            m_parents.emplace_back();
            // The entry keeps a text of its own, since the view it was asked with ends with the
            // row. The pointers in the slots and in m_folder stay good because a deque does not
            // move its elements when one is added at the end.
            m_parents.back().text = Data::SharedText(parent);
            slot = Slot{hash, &m_parents.back()};
            return m_parents.back();
        }
        // The hash is compared first to avoid most text comparisons; equal hashes alone do not
        // prove equal texts.
        if (slot.hash == hash && slot.seen->text.str() == parent)
            return *slot.seen;
    }
}

// Places each used slot again under the wider mask, from its stored hash. No texts are compared,
// because the entries are already distinct.
void ObjectRowReader::grow() const
{
    std::vector<Slot> slots(m_slots.empty() ? 1024 : 2 * m_slots.size());
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : m_slots)
    {
        if (!slot.seen)
            continue;
        std::size_t i = slot.hash & mask;
        while (slots[i].seen)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
    m_slots.swap(slots);
}

// The reference is to the column's cache entry and changes with the next call for that column, so
// callers copy it.
const Data::SharedText& ObjectRowReader::shared(Column column, std::string_view value) const
{
    // Asked once per new set of shared texts; most often the column's last
    // text is the same.
    Data::SharedText& last = m_last[column];
    if (last.str() != value)
        last = Data::SharedText(value);
    return last;
}

boost::intrusive_ptr<FSSyncRecord::SharedTexts> ObjectRowReader::sharedTexts() const
{
    // Rows of one folder have the same parent and most often the same other
    // texts: the sets last made for the parent are tried first.
    const std::string_view parent = view(PARENT);
    // Consecutive rows of one folder skip the hashing altogether.
    if (!m_folder || m_folder->text.str() != parent)
        m_folder = &seen(parent);
    const std::string_view localParent = view(LOCALPARENT);
    const std::string attribs = text(ATTRIBS);
    const std::string flags = text(FLAGS);
    const std::string friendlyName = text(FRIENDLY);
    const std::string syncFolderPath = text(SYNCFOLDER);
    for (const boost::intrusive_ptr<FSSyncRecord::SharedTexts>& texts : m_folder->texts)
    {
        // The parent needs no test here, as m_folder was chosen by it. Some of the four places may
        // still be null.
        if (texts && texts->localParent.str() == localParent && texts->attribs.str() == attribs &&
            texts->flags.str() == flags && texts->friendlyName.str() == friendlyName &&
            texts->syncFolderPath.str() == syncFolderPath)
            return texts;
    }
    boost::intrusive_ptr<FSSyncRecord::SharedTexts> texts(new FSSyncRecord::SharedTexts);
    texts->parent = m_folder->text;
    texts->localParent = shared(LOCALPARENT, localParent);
    texts->attribs = shared(ATTRIBS, attribs);
    texts->flags = shared(FLAGS, flags);
    texts->friendlyName = shared(FRIENDLY, friendlyName);
    texts->syncFolderPath = shared(SYNCFOLDER, syncFolderPath);
    // The four places are used in turn: the fifth set, with next at 4, replaces the first. Records
    // that hold a replaced set keep it alive through their own pointers.
    m_folder->texts[m_folder->next++ % m_folder->texts.size()] = texts;
    return texts;
}

boost::shared_ptr<FSSyncRecord> ObjectRowReader::read() const
{
    boost::shared_ptr<FSSyncRecord> r = boost::make_shared<FSSyncRecord>();
    // The identifier is parsed in place, without a string of its own.
    const std::string_view idText = view(OBJID);
    r->id = uuidOf(idText.data(), idText.size());
    r->updateVersion = m_rs.GetInt64(m_index[UPDATEDVERSION], 0);
    r->updatePeer = text(UPDATEDPEER);
    r->createVersion = m_rs.GetInt64(m_index[CREATEDVERSION], 0);
    r->createPeer = text(CREATEDPEER);
    r->deleted = m_rs.GetInt(m_index[ISDELETED], 0) != 0 ? 1 : 0;
    r->m_type = m_rs.GetInt(m_index[TYPE], 0);
    r->m_name = text(NAME);
    r->m_texts = sharedTexts();
    r->storeFullPath(view(FULLPATH));
    r->storeLocalFullPath(view(LOCALFULLPATH));
    r->m_size = m_rs.GetInt64(m_index[SIZE], 0);
    r->m_modified = m_rs.GetInt64(m_index[MODIFIED], 0);
    r->m_fileCRC = Data::CompactText(text(FILECRC));
    r->m_fileModTime = Data::CompactText(view(FILEMOD));
    r->setRare(&FSSyncRecord::RareTexts::fileID, text(FILEID));
    // The second argument stands in for NULL, so an unknown time stays distinct from a stored 0.
    r->m_localModNs = m_rs.GetInt64(m_index[FILEMODNS], FSSyncRecord::NO_LOCAL_TIME);
    // The sending time counts only for the version it was stored with: SENTVERSION 7 beside
    // UPDATEDVERSION 8 is ignored. NULL is tested separately because it would read as 0 and match
    // a record whose version is 0.
    if (!m_rs.IsNull(m_index[SENTVERSION]) &&
        m_rs.GetInt64(m_index[SENTVERSION], 0) == static_cast<Poco::Int64>(r->updateVersion))
        r->m_sentAt = m_rs.GetInt64(m_index[SENTAT], 0);
    r->m_placedAt = m_rs.GetInt64(m_index[PLACEDAT], FSSyncRecord::NO_LOCAL_TIME);
    return r;
}

} // namespace Sync
} // namespace Varmel
