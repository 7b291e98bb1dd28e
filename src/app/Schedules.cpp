#include "app/Schedules.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <Poco/StringTokenizer.h>

namespace Varmel {
namespace Sync {

namespace {

// Every piece, empty ones included: a trailing separator gives a last empty piece.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}

} // namespace

bool TimeOfDay::valid() const
{
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 && seconds <= 59;
}

int leadingDecimal(const std::string& text)
{
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

TimeOfDay readTimeOfDay(const std::string& text, std::size_t minPieces)
{
    TimeOfDay time;
    if (text.empty())
        return time;
    const std::vector<std::string> pieces = splitKeepingEmpty(text, ':');
    if (pieces.size() < minPieces || pieces.size() < 2)
        return time;
    time.hours = leadingDecimal(pieces[0]);
    time.minutes = leadingDecimal(pieces[1]);
    if (pieces.size() > 2)
        time.seconds = leadingDecimal(pieces[2]);
    return time;
}

bool compareTime(const std::string& a, const std::string& b, const std::string& op)
{
    const TimeOfDay first = readTimeOfDay(a, 2);
    const TimeOfDay second = readTimeOfDay(b, 2);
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
    dayList.clear();
    range.clear();
    const std::vector<std::string> parts = splitKeepingEmpty(schedule, '=');
    if (parts.size() < 2)
        return;
    const std::vector<std::string> halves = splitKeepingEmpty(parts[1], '@');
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
    for (const std::string& piece : splitKeepingEmpty(dayList, ','))
        days.push_back(leadingDecimal(piece));
    return days;
}

} // namespace Sync
} // namespace Varmel
