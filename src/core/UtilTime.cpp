/*
 * Turns sizes, time spans and UTC instants into display text. The local-time functions go through
 * toLocal, which shifts the instant itself, so the formatter prints the shifted fields with no
 * zone. A text input is first parsed into an instant and then takes the same path.
 */
#include "core/Util.h"

#include <ctime>
#include <iomanip>
#include <sstream>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>

namespace {

// The instant moved by the local offset in force at that instant, so that a
// summer date read in winter still gets its summer offset.
Poco::DateTime toLocal(const Poco::DateTime& utc)
{
    std::time_t seconds = utc.timestamp().epochTime();
    std::tm parts{};
    long offset = 0;
    // If the conversion fails, offset stays 0 and the result is the UTC time unchanged.
    if (::localtime_r(&seconds, &parts))
        offset = parts.tm_gmtoff;
    Poco::DateTime local(utc);
    local += Poco::Timespan(offset, 0);
    return local;
}

// The returned text ends with a newline, because std::endl writes into it.
std::string ago(int count, const char* unit)
{
    std::ostringstream out;
    out << count << ' ' << unit << (count == 1 ? " ago" : "s ago") << std::endl;
    return out.str();
}

} // namespace

namespace Varmel {
namespace Util {

// Only MB and GB use precision; KB is rounded to whole numbers, so 1048575 bytes print as "1024
// KB". Zero and negative sizes give "0 B".
std::string readableFileSize(long bytes, int precision)
{
    const double kb = 1024.0;
    std::ostringstream out;
    out << std::fixed;
    if (bytes >= 1073741824L)
        out << std::setprecision(precision) << bytes / (kb * kb * kb) << " GB";
    else if (bytes >= 1048576L)
        out << std::setprecision(precision) << bytes / (kb * kb) << " MB";
    else if (bytes >= 1024L)
        out << std::setprecision(0) << bytes / kb << " KB";
    else if (bytes > 0)
        out << bytes << " B";
    else
        out << "0 B";
    return out.str();
}

std::string readableTimeSpan(const Poco::Timespan& span)
{
    Poco::Timespan::TimeDiff micros = span.totalMicroseconds();
    // Each of the three is the whole span in that unit, not a remainder, and the largest non-zero
    // one wins: 49 hours give "2 days ago". Spans under a minute, negative ones included, fall
    // through to the last text.
    int days = static_cast<int>(micros / Poco::Timespan::DAYS);
    int hours = static_cast<int>(micros / Poco::Timespan::HOURS);
    int minutes = static_cast<int>(micros / Poco::Timespan::MINUTES);
    if (days > 0)
        return ago(days, "day");
    if (hours > 0)
        return ago(hours, "hour");
    if (minutes > 0)
        return ago(minutes, "minute");
    std::ostringstream out;
    out << "few seconds ago" << std::endl;
    return out.str();
}

std::string localTimeStrFromUTCStr(const std::string& utc)
{
    int tzd = 0;
    // The format has no zone field, so tzd is there only because parse demands it. A text that
    // does not fit makes parse throw.
    Poco::DateTime instant = Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, utc, tzd);
    return localTimeStrFromUTCTime(instant);
}

std::string localTimeStrFromUTCTime(const Poco::DateTime& utc)
{
    return Poco::DateTimeFormatter::format(toLocal(utc), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

std::string localNiceTimeStrFromUTCTime(const Poco::DateTime& utc)
{
    // Twelve-hour clock: 14:07 local time prints as "02:07 PM".
    return Poco::DateTimeFormatter::format(toLocal(utc), "%b %e, %Y %h:%M %A");
}

} // namespace Util
} // namespace Varmel
