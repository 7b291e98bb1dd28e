#include "scan/AttributeManager.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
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

namespace {

// The checksum part of the content checks.
bool sameCRC(const std::string& checkCRC, const std::string& storedCRC, const std::string& path, Poco::Int64 size)
{
    if (checkCRC != "1" || storedCRC.empty())
        return true;
    try
    {
        std::string crc;
        if (!Varmel::Util::getFileCRC(path, crc, 0, static_cast<long>(size), nullptr))
            return true;
        if (crc != storedCRC)
        {
            Poco::Logger::get("FolderCacheActivity").trace("File CRC Check Changed... for " + path);
            return false;
        }
        return true;
    }
    catch (...)
    {
        return true;
    }
}

// Whole units of a count, rounded down, for any count: the negation a
// rounding-down by hand needs overflows at the far end of the range.
Poco::Int64 floorDivide(Poco::Int64 count, Poco::Int64 unit)
{
    const Poco::Int64 whole = count / unit;
    return count % unit < 0 ? whole - 1 : whole;
}

// The seconds since 1970 a time to the nanosecond can carry (the years 1678
// to 2262), with a second to spare at either end.
constexpr Poco::Int64 NANOS_SECONDS_LIMIT = std::numeric_limits<Poco::Int64>::max() / 1000000000 - 1;

} // namespace

std::string AttributeManager::getAttributes(Poco::File& file)
{
    return file.canExecute() ? std::string("x,") : std::string();
}

std::string AttributeManager::attributesOf(const struct stat& status)
{
    // The rule Poco::File::canExecute applies: the owner's bit for the owner
    // and for root, else the group's for the group, else everyone's.
    // The program's ids do not change while it runs.
    static const uid_t user = ::geteuid();
    static const gid_t group = ::getegid();
    mode_t bit = S_IXOTH;
    if (status.st_uid == user || user == 0)
        bit = S_IXUSR;
    else if (status.st_gid == group)
        bit = S_IXGRP;
    return (status.st_mode & bit) != 0 ? std::string("x,") : std::string();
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
        // Reading the time back costs a stat: only when it is logged.
        Poco::Logger& log = Poco::Logger::get("AttributeManager");
        if (log.trace())
            log.trace("After Set: " + std::to_string(file.getLastModified().utcTime()) +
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
    // A recorded time may lie anywhere in the 64-bit range, so the gap is taken unsigned: a signed
    // difference of two far-apart times would overflow.
    const Poco::UInt64 gap = a >= b ? static_cast<Poco::UInt64>(a) - static_cast<Poco::UInt64>(b)
                                    : static_cast<Poco::UInt64>(b) - static_cast<Poco::UInt64>(a);
    const Poco::UInt64 diff = gap / 10000000;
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

Poco::Int64 AttributeManager::wholeSeconds(Poco::Int64 utcTime)
{
    return floorDivide(utcTime, 10000000);
}

bool AttributeManager::wholeSecondsOfText(std::string_view text, Poco::Int64& seconds)
{
    // "YYYY-MM-DD HH:MM:SS", read by hand: a scan asks this of every record.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    auto number = [&text](std::size_t at, std::size_t length, int& out) {
        out = 0;
        for (std::size_t i = at; i < at + length; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second) || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour > 23 || minute > 59 || second > 60)
        return false;
    // Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const Poco::Int64 days = static_cast<Poco::Int64>(era) * 146097 + dayOfEra - 719468;
    // UTC time values count from 1582-10-15, 12219292800 s before 1970.
    seconds = days * 86400 + hour * 3600 + minute * 60 + second + 12219292800LL;
    return true;
}

bool AttributeManager::sameSecondAsSynced(Poco::Int64 modified, Poco::Int64 recordModified,
    std::string_view syncedTime)
{
    const Poco::Int64 seconds = wholeSeconds(modified);
    if (seconds == wholeSeconds(recordModified))
        return true;
    Poco::Int64 synced = 0;
    return wholeSecondsOfText(syncedTime, synced) && synced == seconds;
}

Poco::Int64 AttributeManager::nanosOf(Poco::Int64 seconds, long nanoseconds)
{
    if (seconds > NANOS_SECONDS_LIMIT || seconds < -NANOS_SECONDS_LIMIT || nanoseconds < 0 ||
        nanoseconds > 999999999)
        return NO_NANOS;
    return seconds * 1000000000 + nanoseconds;
}

Poco::Int64 AttributeManager::nanosOf(const Poco::Timestamp& modified, unsigned subMicros)
{
    const Poco::Int64 micros = modified.epochMicroseconds();
    const Poco::Int64 seconds = floorDivide(micros, 1000000);
    if (seconds > NANOS_SECONDS_LIMIT || seconds < -NANOS_SECONDS_LIMIT || subMicros > 999)
        return NO_NANOS;
    return micros * 1000 + subMicros;
}

Poco::Int64 AttributeManager::syncedNanos(std::string_view syncedTime, Poco::Int64 syncedNs)
{
    Poco::Int64 seconds = 0;
    if (syncedNs == NO_NANOS || !wholeSecondsOfText(syncedTime, seconds))
        return NO_NANOS;
    return syncedNanos(seconds, syncedNs);
}

Poco::Int64 AttributeManager::syncedNanos(Poco::Int64 seconds, Poco::Int64 syncedNs)
{
    // The column holds whatever was written into it: a value no file time
    // can have is as good as none.
    const Poco::Int64 since1970 = floorDivide(syncedNs, 1000000000);
    if (since1970 > NANOS_SECONDS_LIMIT || since1970 < -NANOS_SECONDS_LIMIT)
        return NO_NANOS;
    // The text counts from 1582-10-15 like the UTC time values.
    return since1970 + 12219292800LL == seconds ? syncedNs : NO_NANOS;
}

bool AttributeManager::sameAsSynced(Poco::Int64 modified, Poco::Int64 modifiedNs, Poco::Int64 recordModified,
    std::string_view syncedTime, Poco::Int64 syncedNs)
{
    const Poco::Int64 synced = syncedNanos(syncedTime, syncedNs);
    if (synced != NO_NANOS && modifiedNs != NO_NANOS)
        return modifiedNs == synced;
    return sameSecondAsSynced(modified, recordModified, syncedTime);
}

bool AttributeManager::sameFileCRC(const RecordList& settings, const std::string& storedCRC,
    const std::string& storedModTime, Poco::Int64 storedModNs, const std::string& path, Poco::Int64 size,
    Poco::Int64 modified, Poco::Int64 modifiedNs)
{
    const Poco::Int64 synced = syncedNanos(storedModTime, storedModNs);
    if (synced == NO_NANOS || modifiedNs == NO_NANOS || settingText(settings, "checkmodtime") != "1")
        return sameFileCRC(settings, storedCRC, storedModTime, path, size, modified);
    if (modifiedNs == synced)
        return true;
    // Written since within the second that the text keeps: the text alone
    // would take it as unchanged.
    Poco::Logger::get("FolderCacheActivity")
        .trace("MOD Check FAIL: " + std::to_string(modifiedNs) + " ns expected: " + std::to_string(synced) +
               " ns for " + path);
    const std::string checkCRC = settingText(settings, "checkcrc");
    if (checkCRC == "0")
        return false;
    return sameCRC(checkCRC, storedCRC, path, size);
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
    return sameCRC(checkCRC, storedCRC, path, size);
}

} // namespace Sync
} // namespace Varmel
