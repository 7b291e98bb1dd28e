#pragma once
// Configuration documents: a pushed configuration (every "ferrylink" element
// one record of child name to text) and the exported document, which is the
// seven-field offline-folder form that a pushed configuration takes back; and
// the checks a pushed value passes before it is applied.
#include <string>
#include <vector>

#include "core/RecordList.h"
#include "offline/FOOfflineJobData.h"

namespace Varmel {
namespace Sync {

// Every element named recordName, at any depth, as one record in document
// order. A document that does not parse gives no records and one error line
// (the parser's text) on the root logger.
RecordList parseXml(const std::string& xml, const std::string& recordName);

// A key that holds a secret: a password (or a misspelt "pasword"), a pass
// phrase, a salt, an initialisation vector, a word, a token.
bool isSecretKey(const std::string& key);
// A key that a pushed configuration applies ("offline_folder_" + N included).
bool isPushedConfigKey(const std::string& key);

// "key : text" for every key in ascending order, the key cut to a readable
// length; the text reads "*********" for a secret key and for every key that
// a pushed configuration does not apply ("password", "RMC_CLIENT_ID", a
// misspelt one), which may hold anything.
std::vector<std::string> maskedRecordLines(const Record& record);

// The exported document: the selective-sync paths (only when selective sync
// is on), the offline-folder count and one seven-field entry per job, lines
// ended by CR LF as the companions write them.
std::string exportedConfigText(bool selectiveSync, const std::vector<std::string>& limitPaths,
                               const std::vector<FOOfflineJobDataPtr>& jobs);

// An optional "+" or "-" and decimal digits only, within the signed 64-bit range.
bool parseSignedDecimal(const std::string& text, long& value);

// "H:M:S" of one or two digits each, a time within the day; "H:M" too when
// minPieces is 2.
bool isClockTime(const std::string& text, std::size_t minPieces = 2);
// A ","-separated list of days -1 (every day) or 0 (Sunday) to 6.
bool isDayList(const std::string& text);
// Two clock times "H:M:S" joined by "-", as the time-active schedule reads them.
bool isClockTimeRange(const std::string& text);

} // namespace Sync
} // namespace Varmel
