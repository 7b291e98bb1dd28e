#pragma once
#include "server/TreeItem.h"
#include "server/XmlAnswer.h"
#include <string>

namespace FerryTest {

// The fields by which the server describes a tree item in its answers.
class RecordFields
{
public:
    // An "entry" record of a listing or item query; fileState adds the lock state.
    static Fields entry(const TreeItem& item, bool fileState);
    // A sync "record" with its version stamps ("type" 1 file, 0 folder;
    // "modified" as UTC text; "parent" "/" at the top).
    static Fields syncRecord(const TreeItem& item);
    // The same record written straight into an answer: a whole folder's
    // delta holds thousands, and gathering each one's fields first made the
    // server, not the client, the slow side of a large answer.
    static void writeSyncRecord(XmlAnswer& answer, const TreeItem& item);
    // "YYYY-MM-DD HH:MM:SS" in UTC.
    static std::string timeText(long long seconds);
    // Seconds since 1970 of a "YYYY-MM-DD HH:MM:SS" UTC text; fallback when
    // the text is not one.
    static long long parseTime(const std::string& text, long long fallback);
};

} // namespace FerryTest
