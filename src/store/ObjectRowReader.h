#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <boost/shared_ptr.hpp>

#include "core/SharedText.h"

class wxSQLite3ResultSet;

namespace Varmel {
namespace Sync {

class FSSyncRecord;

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

private:
    enum Column
    {
        OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, UPDATEDVERSION,
        UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, LOCALPARENT, LOCALFULLPATH, FILECRC,
        FILEMOD, FILEID, COLUMN_COUNT
    };

    std::string text(Column column) const;
    // A column's text from the pool of shared texts.
    const Data::SharedText& shared(Column column) const;

    wxSQLite3ResultSet& m_rs;
    int m_index[COLUMN_COUNT];
    mutable Data::SharedText m_last[COLUMN_COUNT];
    // Keyed by the held text itself.
    mutable std::unordered_map<std::string_view, Data::SharedText> m_seen;
};

} // namespace Sync
} // namespace Varmel
