#pragma once
// Both edges of every number setting of "syncclientconfig.xml": the lowest
// and the highest value it takes and the first value out on each side, as
// the file holds them and, for the keys remote management can push, as a
// pushed document carries them. A refusal says what to write instead.
#include <string>
#include <vector>

#include "app/BandwidthControlParams.h"
#include "app/FSAppRunner.h"

namespace FerryTest {

struct NumberSettingEdge
{
    const char* key;
    const char* type; // as the file names it
    const char* lowest;
    const char* highest;
    const char* belowLowest;
    const char* aboveHighest;
    const char* what; // what a refusal asks for
    bool pushed;      // a pushed document may carry it
};

inline const std::vector<NumberSettingEdge>& numberSettingEdges()
{
    static const std::vector<NumberSettingEdge> edges = {
        {"syncfrequency", "int", "1", "86400", "0", "86401", "a whole number from 1 to 86400", true},
        {"maxthreads", "int", "1", "20", "0", "21", "a whole number from 1 to 20", true},
        {"deleteapprovalpct", "string", "0", "100", "-1", "101", "a whole number from 0 to 100", true},
        {"checkmodtime", "string", "0", "1", "-1", "2", "1 or 0", true},
        {"checkcrc", "string", "0", "1", "-1", "2", "1 or 0", true},
        {"checkcrcdocs", "string", "0", "1", "-1", "2", "1 or 0", false},
        {"skipdownloadsforadvancedchecks", "string", "0", "1", "-1", "2", "1 or 0", false},
        {"totalsecswithoutscan", "string", "-1", "2147483647", "-2", "2147483648",
         "a whole number from -1 to 2147483647", false},
        {"httpproxyport", "string", "1", "65535", "0", "65536", "a whole number from 1 to 65535", false},
        {"ipcport", "string", "0", "65535", "-1", "65536", "a whole number from 0 to 65535", false},
        {"backupsizelimit", "double", "-1", "2147483647", "-2", "2147483648", "a whole number from -1 to 2147483647", false},
        {"globalbwforupload", "int64", "-1", "2147483647", "-2", "2147483648", "a whole number from -1 to 2147483647",
         true},
        {"globalbwfordownload", "int64", "-1", "2147483647", "-2", "2147483648", "a whole number from -1 to 2147483647",
         true},
        {"altbwforupload", "int64", "-1", "2147483647", "-2", "2147483648", "a whole number from -1 to 2147483647", true},
        {"altbwfordownload", "int64", "-1", "2147483647", "-2", "2147483648", "a whole number from -1 to 2147483647",
         true},
        {"altbwschedule_dayofweek", "int", "-1", "6", "-2", "7", "a whole number from -1 to 6", true},
    };
    return edges;
}

// One of the four values of every edge. The refused ones come first, so that
// a push that changes the settings in place meets each against the default.
struct NumberSettingColumn
{
    const char* name;
    const char* NumberSettingEdge::*value;
    bool taken;
};

inline const std::vector<NumberSettingColumn>& numberSettingColumns()
{
    static const std::vector<NumberSettingColumn> columns = {
        {"below the lowest", &NumberSettingEdge::belowLowest, false},
        {"above the highest", &NumberSettingEdge::aboveHighest, false},
        {"lowest", &NumberSettingEdge::lowest, true},
        {"highest", &NumberSettingEdge::highest, true}};
    return columns;
}

// The value of the setting the controller works with, as text.
inline std::string numberSettingInForce(Varmel::Sync::FSAppRunner& runner, const std::string& key)
{
    const Varmel::Sync::BandwidthControlParams bandwidth = runner.getBandwidthParams();
    if (key == "globalbwforupload")
        return std::to_string(bandwidth.globalUploadLimit);
    if (key == "globalbwfordownload")
        return std::to_string(bandwidth.globalDownloadLimit);
    if (key == "altbwforupload")
        return std::to_string(bandwidth.altUploadLimit);
    if (key == "altbwfordownload")
        return std::to_string(bandwidth.altDownloadLimit);
    if (key == "altbwschedule_dayofweek")
        return std::to_string(bandwidth.altDayOfWeek);
    RecordList settings = runner.getSettings();
    const Record& record = *settings.front();
    const auto found = record.find(key == "checkcrcdocs" ? "checkcrcfordocs" : key);
    return found == record.end() ? "<absent>" : found->second;
}

} // namespace FerryTest
