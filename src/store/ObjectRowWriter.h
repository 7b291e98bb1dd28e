#pragma once
#include <string>

class wxSQLite3Database;

namespace Poco { class UUID; }

namespace Varmel {
namespace Sync {

class FSSyncRecord;

// Writes sync records as OBJECT rows. Every failure throws wxSQLite3Exception.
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
    wxSQLite3Database& m_db;
};

} // namespace Sync
} // namespace Varmel
