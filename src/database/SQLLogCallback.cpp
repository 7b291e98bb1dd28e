/*
 * Turns each row change reported to the hook into one trace line on the root logger, giving
 * operation, row, table and database.
 */
#include "database/SQLLogCallback.h"

#include <Poco/LogStream.h>
#include <Poco/Logger.h>

namespace Varmel {
namespace Misc {

void SQLLogCallback::UpdateCallback(wxUpdateType type, const std::string& database, const std::string& table,
    long long rowid)
{
    // Stays empty for a type outside the three cases, so the line is still written without an
    // operation.
    const char* operation = "";
    switch (type)
    {
    case SQLITE_INSERT_ROW:
        operation = "INSERT row ";
        break;
    case SQLITE_UPDATE_ROW:
        operation = "UPDATE row ";
        break;
    case SQLITE_DELETE_ROW:
        operation = "DELETE row ";
        break;
    }
    Poco::LogStream(Poco::Logger::root()).trace()
        << "SQL:" << operation << rowid << " in table " << table << " of database " << database << std::endl;
}

} // namespace Misc
} // namespace Varmel
