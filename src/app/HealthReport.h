#pragma once
// The client health report that remote management receives with every
// command poll: labelled values in ascending byte order of their labels.
#include <map>
#include <string>

#include "app/BandwidthControlParams.h"

namespace Varmel {
namespace Sync {

// "<ferrylink>" + one "<record><name>label</name><value>value</value></record>"
// per entry in map order + "</ferrylink>"; texts as they stand.
std::string dumpHealthData(const std::map<std::string, std::string>& report);

// Text escaped for XML element content.
std::string encodeXmlText(const std::string& text);

// The "Time Active Schedule:" text: the day words joined by ",", " @ " when
// there is a day, then the time range; empty without "=" and "@".
std::string activeScheduleText(const std::string& schedule);

// "No Rate Limits Set" when both limits are -1; otherwise the upload and the
// download line, each ended by a line break. `upload` and `download` are the
// labels of the two lines, with their padding.
std::string rateLimitText(long uploadLimit, long downloadLimit, const std::string& uploadLabel,
                          const std::string& downloadLabel);

// The global and the alternative limit texts and the alternative window.
std::string globalLimitText(const BandwidthControlParams& params);
std::string alternativeLimitText(const BandwidthControlParams& params);
std::string alternativeScheduleText(const BandwidthControlParams& params);

} // namespace Sync
} // namespace Varmel
