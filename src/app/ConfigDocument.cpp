/*
 * Turns configuration documents into records and back into text, and judges the keys and values
 * found in them. A document is parsed whole before its records are handed out, and the lines made
 * from a record pass both key tests before a text is shown. The value checks accept or refuse a
 * text as a whole and never mend it. Nothing is kept between calls but a constant list of keys, so
 * the functions can be called in any order.
 */
#include "app/ConfigDocument.h"

#include <cctype>
#include <limits>
#include <set>
#include <sstream>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include "app/HealthReport.h"
#include "app/SettingsKeys.h"
#include "core/Util.h"
#include "connector/QSXmlHandler.h"
#include "connector/VarmelXmlParser.h"
#include "core/QuellstorDefs.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const CRLF = "\r\n";

// Answers false when nothing is left from `from` on, which is what refuses a lone "-" as a number
// and an empty piece of a clock time.
bool allDigits(const std::string& text, std::size_t from)
{
    if (from >= text.size())
        return false;
    // std::isdigit is defined only for unsigned char values and EOF, so a byte above 127 needs the
    // cast where char is signed.
    for (std::size_t i = from; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// A clock field: one or two digits up to `limit`.
bool clockField(const std::string& text, int limit)
{
    // The length and digit tests must come first: std::stoi throws on a text without a number or
    // one too large for an int.
    return text.size() <= 2 && allDigits(text, 0) && std::stoi(text) <= limit;
}

const char* flag(bool value)
{
    return value ? "1" : "0";
}

} // namespace

RecordList parseXml(const std::string& xml, const std::string& recordName)
{
    Quellstor::QSXmlHandler handler(recordName);
    try
    {
        std::istringstream in(xml);
        Quellstor::VarmelXmlParser::parse(handler, in);
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::root().error(e.displayText());
        // Records gathered before the error are dropped, so a broken document is never half
        // applied. Only Poco exceptions end here; others reach the caller.
        return RecordList();
    }
    return handler.getParsedData();
}

bool isSecretKey(const std::string& key)
{
    const std::string lower = Poco::toLower(key);
    // A part counts anywhere in the key, so an innocent "keyword" is treated as secret too: hiding
    // too much is the cheaper mistake.
    for (const char* part : {"pass", "word", "phrase", "salt", "secret", "token"})
        if (lower.find(part) != std::string::npos)
            return true;
    // An initialisation vector: "iv" alone or at the end ("interopiv", "aes_iv").
    return lower.size() >= 2 && lower.compare(lower.size() - 2, 2, "iv") == 0;
}

bool isPushedConfigKey(const std::string& key)
{
    static const std::set<std::string> keys = {
        "allowuserconfigforbackup", "allowuserconfigfornwfolders", "allowuserconfigforlimitsync", "limitfolders",
        "offline_folder_count", "disablenotifications", "officehelperlockonedit", "officehelperdisabled",
        "showlocks", "syncfrequency", "checkmodtime", "checkcrc", "removeunshared", "maxthreads",
        "deleteapprovalpct", "skipdeleteapproval", "currentlanguage", "movetorecyclebin",
        "checklockedbeforeupload", "timeactivecontrolsset", "activesync_daysofweek", "activesync_timeofday",
        "globalbwforupload", "globalbwfordownload", "altbwforupload", "altbwfordownload", "altbwfromtime",
        "altbwtotime", "altbwschedule_dayofweek"};
    if (keys.count(key))
        return true;
    // At least one digit and nothing else must follow: "offline_folder_12" passes,
    // "offline_folder_" and "offline_folder_1a" do not. "offline_folder_count" passes through the
    // list above. Letter case counts in both tests.
    const std::string entry = "offline_folder_";
    return key.size() > entry.size() && key.compare(0, entry.size(), entry) == 0 &&
           key.find_first_not_of("0123456789", entry.size()) == std::string::npos;
}

std::vector<std::string> maskedRecordLines(const Record& record)
{
    std::vector<std::string> lines;
    for (const auto& entry : record)
    {
        // A document may carry anything under any name; only what the
        // program applies, and holds no secret, is shown.
        const bool shown = isPushedConfigKey(entry.first) && !isSecretKey(entry.first);
        lines.push_back(shownKey(entry.first) + " : " + (shown ? entry.second : std::string("*********")));
    }
    return lines;
}

std::string exportedConfigText(bool selectiveSync, const std::vector<std::string>& limitPaths,
                               const std::vector<FOOfflineJobDataPtr>& jobs)
{
    std::string text;
    text += std::string("<xml>") + CRLF + "\n";
    text += std::string("<ferrylink>") + CRLF + "\n";
    if (selectiveSync)
    {
        text += "<limitfolders>";
        // A "|" follows every path, the last one too: two paths give "/a|/b|".
        for (const std::string& path : limitPaths)
            text += encodeXmlText(path) + "|";
        text += std::string("</limitfolders>") + CRLF;
    }
    text += "<offline_folder_count>" + std::to_string(jobs.size()) + "</offline_folder_count>" + CRLF;
    int index = 0;
    for (const FOOfflineJobDataPtr& job : jobs)
    {
        // Numbers start at 1 and follow the order of `jobs`, so the last one equals the count
        // written before. The pointers are used untested and must not be null.
        const std::string tag = "offline_folder_" + std::to_string(++index);
        text += "<" + tag + ">" + encodeXmlText(job->localLinkPath) + "|" + encodeXmlText(job->remotePath) + "|" +
                std::to_string(job->syncType) + "|" + job->schedule + "|" + flag(job->recurse) + "|" +
                flag(job->remoteDelete) + "|" + flag(job->sendEmail) + "</" + tag + ">" + CRLF;
    }
    text += std::string("</ferrylink>") + CRLF + "\n";
    text += std::string("</xml>") + CRLF + "\n";
    return text;
}

// `value` is written only on success, so a caller's default survives a refused text.
bool parseSignedDecimal(const std::string& text, long& value)
{
    std::size_t start = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
    {
        negative = text[0] == '-';
        start = 1;
    }
    if (!allDigits(text, start))
        return false;
    // Accumulated downwards, so the most negative value fits too.
    const long lowest = std::numeric_limits<long>::min();
    long result = 0;
    for (std::size_t i = start; i < text.size(); ++i)
    {
        const int digit = text[i] - '0';
        // Tests before multiplying, as signed overflow is undefined. With a 64-bit long and result
        // at -922337203685477580, a digit 8 gives the bound -922337203685477580 and is taken,
        // reaching the lowest value; a digit 9 gives the bound -922337203685477579 and is refused.
        if (result < (lowest + digit) / 10)
            return false;
        result = result * 10 - digit;
    }
    if (!negative)
    {
        // The lowest value has no positive counterpart, so "9223372036854775808" without a minus
        // is refused before the sign is turned.
        if (result == lowest)
            return false;
        result = -result;
    }
    value = result;
    return true;
}

bool isClockTime(const std::string& text, std::size_t minPieces)
{
    const std::vector<std::string> parts = Util::splitKeepingEmpty(text, ':');
    // Two pieces are needed even when minPieces is smaller. With minPieces 3, "08:30" fails and
    // "08:30:00" passes.
    if (parts.size() < minPieces || parts.size() < 2 || parts.size() > 3)
        return false;
    return clockField(parts[0], 23) && clockField(parts[1], 59) && (parts.size() == 2 || clockField(parts[2], 59));
}

bool isDayList(const std::string& text)
{
    if (text.empty())
        return false;
    // Each piece must match exactly, so "1, 2" fails on its space and "7" on its range; a day
    // named twice passes.
    for (const std::string& day : Util::splitKeepingEmpty(text, ','))
        if (day != "-1" && !(day.size() == 1 && day[0] >= '0' && day[0] <= '6'))
            return false;
    return true;
}

bool isClockTimeRange(const std::string& text)
{
    // Both ends need their seconds. They are not compared with each other, so "22:00:00-06:00:00",
    // which runs over midnight, passes.
    const std::vector<std::string> parts = Util::splitKeepingEmpty(text, '-');
    return parts.size() == 2 && isClockTime(parts[0], 3) && isClockTime(parts[1], 3);
}

} // namespace Sync
} // namespace Varmel
