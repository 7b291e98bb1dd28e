#include "server/RecordFields.h"
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>

namespace FerryTest {

std::string RecordFields::timeText(long long seconds)
{
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)),
                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
}

long long RecordFields::parseTime(const std::string& text, long long fallback)
{
    Poco::DateTime parsed;
    int zone = 0;
    if (text.empty() || !Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, parsed, zone))
        return fallback;
    return static_cast<long long>(parsed.timestamp().epochTime());
}

Fields RecordFields::entry(const TreeItem& item, bool fileState)
{
    std::string ext;
    std::size_t dot = item.name.rfind('.');
    if (!item.folder && dot != std::string::npos && dot > 0) ext = item.name.substr(dot + 1);
    Fields fields{{"name", item.name},
                  {"path", item.path},
                  {"dirpath", item.parent},
                  {"ext", ext},
                  {"type", item.folder ? "dir" : "file"},
                  {"fullsize", std::to_string(item.folder ? 0 : item.size)},
                  {"modified", timeText(item.modified)},
                  {"modifiedepoch", std::to_string(item.modified)},
                  {"id", item.id}};
    if (fileState)
    {
        fields.emplace_back("locked", item.locked ? "1" : "0");
        fields.emplace_back("lockedby", item.lockedBy);
        fields.emplace_back("readlock", std::to_string(item.readLock));
    }
    // Only what another client's work has set, so plain listings stay as they were.
    if (!item.flags.empty()) fields.emplace_back("flags", item.flags);
    if (!item.attribs.empty()) fields.emplace_back("attribs", item.attribs);
    if (!item.friendly.empty()) fields.emplace_back("friendly", item.friendly);
    return fields;
}

Fields RecordFields::syncRecord(const TreeItem& item)
{
    return Fields{{"id", item.id},
                  {"updateversion", std::to_string(item.updateVersion)},
                  {"updatepeer", item.updatePeer},
                  {"createversion", std::to_string(item.createVersion)},
                  {"createpeer", item.createPeer},
                  {"isdeleted", item.deleted ? "1" : "0"},
                  {"type", item.folder ? "0" : "1"},
                  {"flags", item.flags},
                  {"name", item.name},
                  {"parent", item.parent},
                  {"fullpath", item.path},
                  {"size", std::to_string(item.folder ? 0 : item.size)},
                  {"modified", timeText(item.modified)},
                  {"attribs", item.attribs},
                  {"friendly", item.friendly}};
}

} // namespace FerryTest
