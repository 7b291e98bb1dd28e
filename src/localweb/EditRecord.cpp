/*
 * Keeps the state of an edited file and moves it between the file itself, memory and the record on
 * disk. takeFile fills the state from the file, read and write exchange it with the record, and
 * comparing two checksums then shows whether the content changed.
 */
#include "localweb/EditRecord.h"
#include "core/Util.h"
#include "core/VariantRow.h"
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

const std::string EditRecord::FILE_NAME = "editinfo.xml";

bool EditRecord::isFileName(const std::string& name)
{
    // The length 2 makes the NUL part of the search set; without it the literal would end after
    // "/".
    return !name.empty() && name != "." && name != ".." && name != FILE_NAME &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool EditRecord::takeFile(const std::string& file, ScanFileSystem& fileSystem)
{
    ScanFileInfo info;
    std::string error;
    if (!fileSystem.inspect(file, info, error))
        return false;
    size = static_cast<unsigned long>(info.size);
    modified = ticksOf(info.modified);
    // A file that cannot be read has no checksum: it counts as changed, so
    // the worker tries to upload it and never removes it as stale.
    checksum.clear();
    Util::getFileCRC(file, checksum, -1, -1, nullptr);
    return true;
}

EditRecord::Reading EditRecord::read(const std::string& recordFile)
{
    Data::VariantRow row;
    try
    {
        if (!row.read(recordFile))
            return Reading::Unreadable;
    }
    catch (...)
    {
        return Reading::Unreadable;
    }
    if (!row.hasField("name"))
        return Reading::NoName;
    try
    {
        // The name is read and checked first, so a result of Incomplete or Complete comes with a
        // name that passed isFileName. The worker relies on this when it builds paths to remove.
        name = row["name"].getString();
        if (!isFileName(name))
            return Reading::BadName;
        for (const char* field : {"path", "size", "checksum", "modified"})
            if (!row.hasField(field))
                return Reading::Incomplete;
        path = row["path"].getString();
        size = row["size"].getUInt64();
        checksum = row["checksum"].getString();
        modified = row["modified"].getUInt64();
    }
    catch (...)
    {
        return Reading::BadType;
    }
    return Reading::Complete;
}

bool EditRecord::write(const std::string& recordFile) const
{
    Data::VariantRow row;
    row["checksum"] = checksum;
    row["modified"] = modified;
    row["name"] = name;
    row["path"] = path;
    row["size"] = size;
    return row.write(recordFile);
}

unsigned long EditRecord::ticksOf(const Poco::Timestamp& time)
{
    return static_cast<unsigned long>(time.utcTime());
}

long EditRecord::minutesSinceModified(const Poco::Timestamp& now) const
{
    // Both sides become signed before the subtraction; unsigned values would wrap to a huge age
    // when the record lies ahead of now.
    const Poco::Int64 ticks = static_cast<Poco::Int64>(ticksOf(now)) - static_cast<Poco::Int64>(modified);
    // Ten ticks make a microsecond: 18,000,000,000 ticks are 1,800,000,000 microseconds, or 30
    // minutes. Division cuts towards zero, so 30 seconds ahead gives 0.
    return static_cast<long>(ticks / 10 / 60000000);
}

} // namespace Sync
} // namespace Varmel
