#pragma once
// The bandwidth schedule as the controller holds it: a global upload and
// download limit, and an alternative pair for one daily window.
#include <string>

namespace Varmel {
namespace Sync {

struct BandwidthControlParams
{
    // KiB per second outside the window; -1: no limit.
    long globalUploadLimit = -1;
    long globalDownloadLimit = -1;
    // KiB per second inside the window; used only when 1 or more.
    long altUploadLimit = -1;
    long altDownloadLimit = -1;
    // The window, local time of day "H:M:S"; open strictly between the two.
    std::string altFromTime;
    std::string altToTime;
    // 0 Sunday ... 6 Saturday; -1 every day.
    int altDayOfWeek = -1;

    void Init(long globalUp, long globalDown, long altUp, long altDown, const std::string& fromTime,
              const std::string& toTime, int dayOfWeek)
    {
        globalUploadLimit = globalUp;
        globalDownloadLimit = globalDown;
        altUploadLimit = altUp;
        altDownloadLimit = altDown;
        altFromTime = fromTime;
        altToTime = toTime;
        altDayOfWeek = dayOfWeek;
    }
};

} // namespace Sync
} // namespace Varmel
