/*
 * Takes schedule texts apart at fixed separators and turns them into times, day numbers or a
 * verdict; no state is kept between calls. The readers are lenient: a text with too few pieces
 * gives zeros or empty parts, not an error. The offline check is strict instead, trying the fixed
 * words first and then the custom form, cut at "=" and then at "@".
 */
#include "app/Schedules.h"

#include "app/ConfigDocument.h"
#include "core/Util.h"

namespace Varmel {
namespace Sync {

bool TimeOfDay::valid() const
{
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 && seconds <= 59;
}

TimeOfDay readTimeOfDay(const std::string& text, std::size_t minPieces)
{
    TimeOfDay time;
    if (text.empty())
        return time;
    const std::vector<std::string> pieces = Util::splitKeepingEmpty(text, ':');
    // The fixed minimum of 2 keeps pieces[1] in bounds even when minPieces is 0 or 1.
    if (pieces.size() < minPieces || pieces.size() < 2)
        return time;
    time.hours = Util::leadingInt(pieces[0]);
    time.minutes = Util::leadingInt(pieces[1]);
    if (pieces.size() > 2)
        time.seconds = Util::leadingInt(pieces[2]);
    return time;
}

bool compareTime(const std::string& a, const std::string& b, const std::string& op)
{
    const TimeOfDay first = readTimeOfDay(a, 2);
    const TimeOfDay second = readTimeOfDay(b, 2);
    // Seconds compare where texts would not: "9:30" is 34200 and "10:00" is 36000, so LT holds. No
    // range check is made here.
    const long x = first.secondsOfDay();
    const long y = second.secondsOfDay();
    if (op == "LT")
        return x < y;
    if (op == "GT")
        return x > y;
    return false;
}

std::string getDayOfTheWeek(int day)
{
    static const char* const names[] = {"Every Sunday",   "Every Monday", "Every Tuesday", "Every Wednesday",
                                        "Every Thursday", "Every Friday", "Every Saturday"};
    return day >= 0 && day <= 6 ? names[day] : "Everyday";
}

void splitActiveSchedule(const std::string& schedule, std::string& dayList, std::string& range)
{
    // Cleared before schedule is read, so schedule must not be the same string as either output.
    dayList.clear();
    range.clear();
    const std::vector<std::string> parts = Util::splitKeepingEmpty(schedule, '=');
    if (parts.size() < 2)
        return;
    // "x=1,5@9:00-17:00" gives "1,5" and "9:00-17:00"; a second "=" or "@" and what follows it is
    // dropped.
    const std::vector<std::string> halves = Util::splitKeepingEmpty(parts[1], '@');
    if (halves.size() < 2)
        return;
    dayList = halves[0];
    range = halves[1];
}

std::vector<int> readDayList(const std::string& dayList)
{
    std::vector<int> days;
    if (dayList.empty())
        return days;
    for (const std::string& piece : Util::splitKeepingEmpty(dayList, ','))
        days.push_back(Util::leadingInt(piece));
    return days;
}

bool isOfflineSchedule(const std::string& text)
{
    static const char* const intervals[] = {"manual", "realtime", "30m", "1h", "2h", "4h", "8h", "24h"};
    for (const char* known : intervals)
        if (text == known)
            return true;
    const std::vector<std::string> sides = Util::splitKeepingEmpty(text, '=');
    // Exactly one "=" is allowed here, while splitActiveSchedule ignores extra ones.
    if (sides.size() != 2 || Util::trim(sides[0]) != "Custom Schedule")
        return false;
    const std::vector<std::string> rule = Util::splitKeepingEmpty(sides[1], '@');
    return rule.size() == 2 && (rule[0].empty() || isDayList(rule[0])) && isClockTime(rule[1], 3);
}

const char* offlineSchedulesText()
{
    return "manual, realtime, 30m, 1h, 2h, 4h, 8h, 24h or Custom Schedule =<days>@<hh:mm:ss> (days 0 Sunday to 6 "
           "Saturday separated by \",\", none or -1 for every day)";
}

} // namespace Sync
} // namespace Varmel
