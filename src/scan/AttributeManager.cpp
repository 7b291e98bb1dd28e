#include "scan/AttributeManager.h"

#include <cstdlib>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timezone.h>
#include "core/Util.h"
#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

std::string AttributeManager::getAttributes(Poco::File& file)
{
    return file.canExecute() ? std::string("x,") : std::string();
}

void AttributeManager::setAttributes(const std::string& attributes, Poco::File& file)
{
    Poco::StringTokenizer tokens(attributes, ",");
    for (const std::string& token : tokens)
    {
        if (token != "x")
            continue;
        try
        {
            file.setExecutable(true);
        }
        catch (...)
        {
        }
    }
}

Poco::Timestamp AttributeManager::getUTCTimestamp(Poco::Int64 utcTime)
{
    return Poco::Timestamp::fromUtcTime(utcTime);
}

std::string AttributeManager::getLocalTimeStrFromUTCTimestamp(Poco::Int64 utcTime)
{
    Poco::DateTime local(Poco::Timestamp::fromUtcTime(utcTime));
    local.makeLocal(Poco::Timezone::tzd());
    return Poco::DateTimeFormatter::format(local, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string AttributeManager::getUTCTimeStrFromUTCTimestamp(Poco::Int64 utcTime)
{
    return Poco::DateTimeFormatter::format(Poco::Timestamp::fromUtcTime(utcTime),
        Poco::DateTimeFormat::SORTABLE_FORMAT);
}

Poco::Timestamp AttributeManager::getUTCTimeStampFromEpochStr(const std::string& epochSeconds)
{
    Poco::Int64 seconds = 0;
    Poco::NumberParser::tryParse64(epochSeconds, seconds, ',');
    return Poco::Timestamp((seconds - Poco::Timezone::tzd()) * Poco::Timestamp::resolution());
}

void AttributeManager::setLastModified(const Poco::Timestamp& time, const std::string& path)
{
    try
    {
        Poco::File file(path);
        file.setLastModified(time);
        Poco::Logger::get("AttributeManager")
            .trace("After Set: " + std::to_string(file.getLastModified().utcTime()) +
                   " | Requested: " + std::to_string(time.utcTime()));
    }
    catch (...)
    {
    }
}

bool AttributeManager::sameModifiedTimestamp(Poco::Int64 a, Poco::Int64 b, bool check)
{
    if (!check)
        return true;
    Poco::Int64 micros = (a - b) / 10;
    int seconds = static_cast<int>(micros / 1000000);
    int diff = std::abs(seconds);
    if (diff > 59)
    {
        Poco::Logger::get("AttributeManager").trace("Timestamp : DIFF exceeds 60 secs " + std::to_string(diff));
        return false;
    }
    return true;
}

bool AttributeManager::advancedSizeChecks(const RecordList& settings)
{
    return settingText(settings, "checkmodtime") == "1" || settingText(settings, "checkcrc") == "1";
}

bool AttributeManager::sameFileCRC(const RecordList& settings, const std::string& storedCRC,
    const std::string& storedModTime, const std::string& path, Poco::Int64 size, Poco::Int64 modified)
{
    Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
    const std::string checkCRC = settingText(settings, "checkcrc");
    if (settingText(settings, "checkmodtime") == "1")
    {
        if (storedModTime.empty())
            return true;
        std::string current = getUTCTimeStrFromUTCTimestamp(modified);
        if (current == storedModTime)
            return true;
        log.trace("MOD Check FAIL: " + current + " expected: " + storedModTime + " for " + path);
        if (checkCRC == "0")
            return false;
    }
    if (checkCRC != "1" || storedCRC.empty())
        return true;
    try
    {
        std::string crc;
        if (!Varmel::Util::getFileCRC(path, crc, 0, static_cast<long>(size), nullptr))
            return true;
        if (crc != storedCRC)
        {
            log.trace("File CRC Check Changed... for " + path);
            return false;
        }
        return true;
    }
    catch (...)
    {
        return true;
    }
}

} // namespace Sync
} // namespace Varmel
