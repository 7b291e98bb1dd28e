#include "store/FSActivity.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>

namespace Varmel {
namespace Sync {

FSActivity::FSActivity() : level(LevelNormal), type(TypeDownload), itemId(0)
{
}

FSActivity::FSActivity(Level level_, Type type_, const std::string& message_, const std::string& fullPath_,
                       const std::string& friendly_)
    : level(level_), type(type_), message(message_), fullPath(fullPath_), itemId(0), friendly(friendly_)
{
}

FSActivity::FSActivity(int itemId_, Level level_, Type type_, const std::string& message_,
                       const std::string& fullPath_, const std::string& date, const std::string& friendly_)
    : level(level_), type(type_), message(message_), fullPath(fullPath_), itemId(itemId_), friendly(friendly_)
{
    int tzd = 0;
    // A date that does not parse reads as the Unix epoch: an old entry,
    // never one that looks recent.
    if (!Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, date, when, tzd))
        when = Poco::DateTime(1970, 1, 1);
}

FSActivity::~FSActivity() = default;

} // namespace Sync
} // namespace Varmel
