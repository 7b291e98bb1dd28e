/*
 * Builds the texts of the health report and wraps the finished label and value pairs in XML. The
 * schedule and limit functions return plain text, and dumpHealthData inserts what it is given
 * unchanged, so text holding "&" or "<" has to pass through encodeXmlText before it enters the
 * map.
 */
#include "app/HealthReport.h"

#include <tinyxml.h>

#include "app/Schedules.h"

namespace Varmel {
namespace Sync {

std::string dumpHealthData(const std::map<std::string, std::string>& report)
{
    std::string xml = "<ferrylink>";
    for (const auto& entry : report)
        xml += "<record><name>" + entry.first + "</name><value>" + entry.second + "</value></record>";
    return xml + "</ferrylink>";
}

std::string encodeXmlText(const std::string& text)
{
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

std::string activeScheduleText(const std::string& schedule)
{
    std::string dayList, range;
    splitActiveSchedule(schedule, dayList, range);
    // Only when both parts are missing is there no schedule; a range without days is still shown,
    // without the " @ ".
    if (dayList.empty() && range.empty())
        return std::string();
    std::string days;
    for (int day : readDayList(dayList))
        days += (days.empty() ? "" : ",") + getDayOfTheWeek(day);
    if (!days.empty())
        days += " @ ";
    return days + range;
}

std::string rateLimitText(long uploadLimit, long downloadLimit, const std::string& uploadLabel,
                          const std::string& downloadLabel)
{
    if (uploadLimit == -1 && downloadLimit == -1)
        return "No Rate Limits Set";
    // Reached when at least one limit is set, so -1 is worded per line: 100 and -1 give "100
    // KiB/s" and "No limit applied". A limit of 0 is printed as "0 KiB/s".
    auto limit = [](long value) { return value == -1 ? std::string("No limit applied") : std::to_string(value) + " KiB/s"; };
    return uploadLabel + limit(uploadLimit) + "\n" + downloadLabel + limit(downloadLimit) + "\n";
}

std::string globalLimitText(const BandwidthControlParams& params)
{
    return rateLimitText(params.globalUploadLimit, params.globalDownloadLimit, "Global Upload Rate Limit        : ",
                         ", Global Download Rate Limit      : ");
}

std::string alternativeLimitText(const BandwidthControlParams& params)
{
    return rateLimitText(params.altUploadLimit, params.altDownloadLimit, "Alternative Upload Rate Limit   : ",
                         ", Alternative Download Rate Limit : ");
}

std::string alternativeScheduleText(const BandwidthControlParams& params)
{
    return getDayOfTheWeek(params.altDayOfWeek) + " @ " + params.altFromTime + "-" + params.altToTime + "\n";
}

} // namespace Sync
} // namespace Varmel
