#pragma once
#include "database/wxSQLite3Hook.h"

namespace Varmel {
namespace Misc {

// Update hook that traces every row change on the root logger.
class SQLLogCallback : public wxSQLite3Hook
{
public:
    void UpdateCallback(wxUpdateType type, const std::string& database, const std::string& table,
        long long rowid) override;
};

} // namespace Misc
} // namespace Varmel
