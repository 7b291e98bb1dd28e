#pragma once
#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <Poco/UUID.h>

#include "core/SharedText.h"
#include "store/FSSyncRecord.h"

class wxSQLite3ResultSet;

namespace Varmel {
namespace Sync {

// Builds sync records from the OBJECT rows of a result set. The columns are
// looked up by name once per result set, not once per value.
class ObjectRowReader
{
public:
    // Throws wxSQLite3Exception when the result set lacks an OBJECT column.
    explicit ObjectRowReader(wxSQLite3ResultSet& rs);

    // A new record from the current row. A row whose OBJID is no UUID text
    // throws Poco::SyntaxException.
    boost::shared_ptr<FSSyncRecord> read() const;

    // The identifier of a row. A load of a large folder parses one per row, so
    // the canonical 36-character form is decoded here directly; anything else
    // goes to Poco's parser, which throws Poco::SyntaxException for a text
    // that is no UUID.
    static Poco::UUID uuidOf(const char* text, std::size_t size);

private:
    enum Column
    {
        OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, UPDATEDVERSION,
        UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, LOCALPARENT, LOCALFULLPATH, FILECRC,
        FILEMOD, FILEID, FILEMODNS, SENTVERSION, SENTAT, PLACEDAT, COLUMN_COUNT
    };

    // What the reader keeps of a parent it has met: the text from the pool
    // and the last sets of shared texts made for rows with that parent.
    struct Seen
    {
        Data::SharedText text;
        std::array<boost::intrusive_ptr<FSSyncRecord::SharedTexts>, 4> texts;
        std::size_t next = 0;
    };
    struct Slot
    {
        std::size_t hash;
        Seen* seen; // empty: a free slot
    };

    // A column's value as a copy, or as a view of the result set's bytes that
    // lasts until the next row. The view saves the copy: it is for the columns
    // whose texts are most often too long to be copied without an allocation
    // (the paths, a date and time).
    std::string text(Column column) const;
    std::string_view view(Column column) const;
    // The parent met before with that text, or a new one.
    Seen& seen(std::string_view parent) const;
    void grow() const;
    // The pooled text of a column's value.
    const Data::SharedText& shared(Column column, std::string_view value) const;
    // The current row's shared texts, shared with earlier rows that have the same.
    boost::intrusive_ptr<FSSyncRecord::SharedTexts> sharedTexts() const;

    wxSQLite3ResultSet& m_rs;
    int m_index[COLUMN_COUNT];
    mutable Data::SharedText m_last[COLUMN_COUNT];
    mutable std::deque<Seen> m_parents; // never moved
    mutable std::vector<Slot> m_slots;  // a power of two, at most half of them used
    mutable Seen* m_folder = nullptr;   // the last row's parent
};

} // namespace Sync
} // namespace Varmel
