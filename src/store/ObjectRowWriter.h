#pragma once
#include <string>

#include "database/wxSQLite3Statement.h"

class wxSQLite3Database;

namespace Poco { class UUID; }

namespace Varmel {
namespace Sync {

class FSSyncRecord;

// Writes sync records as OBJECT rows through statements prepared once and
// reused for every row (a folder save writes thousands in one transaction).
// The values are bound, never spliced into the SQL text. Every failure throws
// wxSQLite3Exception.
class ObjectRowWriter
{
public:
    explicit ObjectRowWriter(wxSQLite3Database& db);
    ~ObjectRowWriter();
    ObjectRowWriter(const ObjectRowWriter&) = delete;
    ObjectRowWriter& operator=(const ObjectRowWriter&) = delete;

    bool exists(const Poco::UUID& id);
    // Each gives the number of rows changed.
    int insert(FSSyncRecord& record, const std::string& fileId);
    int update(FSSyncRecord& record, const std::string& fileId);
    // Rewrites every column but FILEID, which keeps its stored value.
    int tombstone(FSSyncRecord& record);

private:
    struct Prepared
    {
        wxSQLite3Statement statement;
        bool ready = false;
    };

    wxSQLite3Statement& prepare(Prepared& prepared, const char* sql);

    wxSQLite3Database& m_db;
    Prepared m_exists;
    Prepared m_insert;
    Prepared m_update;
    Prepared m_tombstone;
};

} // namespace Sync
} // namespace Varmel
