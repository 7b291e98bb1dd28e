/*
 * Turns a tree item into the named text fields the server answers with, and converts between epoch
 * seconds and UTC text. Listings get their fields from entry, while sync answers come from one
 * shared template that hands name and text pairs to a callback. syncRecord collects those pairs
 * and writeSyncRecord sends them straight into the answer, so both give the same fields in the
 * same order.
 */
#include "server/RecordFields.h"
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>
#include <ctime>

namespace FerryTest {

std::string RecordFields::timeText(long long seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts;
    char text[32];
    // A length of 19 is the whole form with a four-digit year, as 0 gives "1970-01-01 00:00:00"; a
    // failed conversion or another length falls through to Poco's formatter.
    if (::gmtime_r(&time, &parts) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 19)
        return text;
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(time), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

long long RecordFields::parseTime(const std::string& text, long long fallback)
{
    Poco::DateTime parsed;
    int zone = 0;
    // The caller sees only the fallback, so it picks a value with its own meaning: search passes
    // 0, which it reads as no bound.
    if (text.empty() || !Poco::DateTimeParser::tryParse(Poco::DateTimeFormat::SORTABLE_FORMAT, text, parsed, zone))
        return fallback;
    return static_cast<long long>(parsed.timestamp().epochTime());
}

Fields RecordFields::entry(const TreeItem& item, bool fileState)
{
    std::string ext;
    std::size_t dot = item.name.rfind('.');
    // The last dot counts, so "a.tar.gz" gives "gz"; a dot in first place, as in ".profile", gives
    // no extension, and neither does a folder's name.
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

namespace {

// Hands the fields of a sync record, in answer order, to put(name, text).
template <typename Put>
void syncFields(const TreeItem& item, Put put)
{
    // Named strings let the flags go to put by reference without building a new string for each
    // record.
    static const std::string one = "1", zero = "0";
    put("id", item.id);
    put("updateversion", std::to_string(item.updateVersion));
    put("updatepeer", item.updatePeer);
    put("createversion", std::to_string(item.createVersion));
    put("createpeer", item.createPeer);
    put("isdeleted", item.deleted ? one : zero);
    put("type", item.folder ? zero : one);
    put("flags", item.flags);
    put("name", item.name);
    put("parent", item.parent);
    put("fullpath", item.path);
    put("size", std::to_string(item.folder ? 0 : item.size));
    put("modified", RecordFields::timeText(item.modified));
    put("attribs", item.attribs);
    put("friendly", item.friendly);
}

} // namespace

Fields RecordFields::syncRecord(const TreeItem& item)
{
    Fields fields;
    // One place for each put call in syncFields, so the vector does not grow while it fills.
    fields.reserve(15);
    syncFields(item, [&fields](const char* name, const std::string& text) { fields.emplace_back(name, text); });
    return fields;
}

void RecordFields::writeSyncRecord(XmlAnswer& answer, const TreeItem& item)
{
    static const std::string record = "record";
    answer.begin(record);
    syncFields(item, [&answer](const char* name, const std::string& text) { answer.field(name, text); });
    answer.end(record);
}

} // namespace FerryTest
