#pragma once
// File attributes and the conversions between the server's UTC time values
// (100-ns ticks since 1582-10-15 UTC) and file times and texts.
#include <limits>
#include <string>
#include <string_view>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>
#include "core/RecordList.h"

struct stat;

namespace Varmel {
namespace Sync {

class AttributeManager
{
public:
    // "x," when the file can be executed; a failed status query throws.
    static std::string getAttributes(Poco::File& file);
    // The same from a status already read (stat(2) of the file itself).
    static std::string attributesOf(const struct stat& status);
    // Sets the executable bit for every "x" token; never clears it.
    static void setAttributes(const std::string& attributes, Poco::File& file);

    static Poco::Timestamp getUTCTimestamp(Poco::Int64 utcTime);
    // "%Y-%m-%d %H:%M:%S", shifted by the present time-zone differential.
    static std::string getLocalTimeStrFromUTCTimestamp(Poco::Int64 utcTime);
    static std::string getUTCTimeStrFromUTCTimestamp(Poco::Int64 utcTime);
    static Poco::Timestamp getUTCTimeStampFromEpochStr(const std::string& epochSeconds);
    static void setLastModified(const Poco::Timestamp& time, const std::string& path);

    // False when check is set and the two times lie 60 s or more apart.
    static bool sameModifiedTimestamp(Poco::Int64 a, Poco::Int64 b, bool check);
    static bool advancedSizeChecks(const RecordList& settings);
    // Whole seconds of a UTC time value, rounded down.
    static Poco::Int64 wholeSeconds(Poco::Int64 utcTime);
    // The whole seconds (as wholeSeconds gives them) of a time text in UTC
    // as getUTCTimeStrFromUTCTimestamp writes it; false when it is none.
    static bool wholeSecondsOfText(std::string_view text, Poco::Int64& seconds);
    // The quick check that needs no reading of the file: a file of its
    // record's size is unchanged when its modification time falls in the same
    // whole second as the record's time or as the local file's time stored at
    // the last sync (empty when none was stored).
    static bool sameSecondAsSynced(Poco::Int64 modified, Poco::Int64 recordModified, std::string_view syncedTime);
    // For a file of unchanged size: true when it counts as unchanged by the
    // modification-time and checksum checks the settings ask for.
    static bool sameFileCRC(const RecordList& settings, const std::string& storedCRC,
        const std::string& storedModTime, const std::string& path, Poco::Int64 size, Poco::Int64 modified);

    // Modification times to the nanosecond, since 1970-01-01 UTC, as the
    // records keep the local file's time (FSSyncRecord::getLocalModNs).
    // NO_NANOS stands for a time not known, or outside the years 1678 to 2262.
    static constexpr Poco::Int64 NO_NANOS = std::numeric_limits<Poco::Int64>::min();
    static Poco::Int64 nanosOf(Poco::Int64 seconds, long nanoseconds);
    // A time in Poco's microseconds and the nanoseconds beyond them.
    static Poco::Int64 nanosOf(const Poco::Timestamp& modified, unsigned subMicros);
    // The stored exact time, when it is one a file can have and belongs to
    // the stored time text: a program that does not keep it rewrites the
    // text and leaves it behind.
    static Poco::Int64 syncedNanos(std::string_view syncedTime, Poco::Int64 syncedNs);
    // The same for a time text already read into whole seconds (as
    // wholeSecondsOfText gives them).
    static Poco::Int64 syncedNanos(Poco::Int64 syncedSeconds, Poco::Int64 syncedNs);
    // The quick check with the local file's exact time: a file of its
    // record's size is unchanged when its time is, to the nanosecond, the one
    // stored at the last sync; without a stored exact time, as
    // sameSecondAsSynced.
    static bool sameAsSynced(Poco::Int64 modified, Poco::Int64 modifiedNs, Poco::Int64 recordModified,
        std::string_view syncedTime, Poco::Int64 syncedNs);
    // sameFileCRC, its modification-time check made to the nanosecond where
    // the record keeps the exact time.
    static bool sameFileCRC(const RecordList& settings, const std::string& storedCRC,
        const std::string& storedModTime, Poco::Int64 storedModNs, const std::string& path, Poco::Int64 size,
        Poco::Int64 modified, Poco::Int64 modifiedNs);
};

} // namespace Sync
} // namespace Varmel
