#pragma once
// The record "editinfo.xml" that stands beside a file opened for web edit in
// its edit folder: where the file goes back to on the server, and its size,
// time and checksum when it was last in step with the server. The web-edit
// launch writes it after the download; the web-edit worker compares the file
// with it, and rewrites it after each upload.
#include <string>
#include <Poco/Timestamp.h>

namespace Varmel {
namespace Sync {

class ScanFileSystem;

class EditRecord
{
public:
    static const std::string FILE_NAME; // "editinfo.xml"

    // What reading a record found.
    enum class Reading
    {
        Unreadable, // missing, unreadable or not a record (a launch still downloading)
        NoName,     // no "name" field
        BadName,    // a name that cannot stand beside the record in its folder
        BadType,    // a field of another type than the record gives it
        Incomplete, // "name", but not all of "path", "size", "checksum" and "modified"
        Complete
    };

    std::string name;        // the file's name, in its edit folder and on the server
    std::string path;        // the server folder the file goes back to
    unsigned long size = 0;  // bytes
    unsigned long modified = 0; // 100-ns ticks since 1582-10-15 UTC
    std::string checksum;    // CRC-32 of the content, decimal

    // Whether a server file's name can be the edited file of an edit folder:
    // not empty, not "." or "..", not the record's own name, no "/" and no
    // NUL (which would cut the path the file system sees).
    static bool isFileName(const std::string& name);

    // Takes size, modification time and checksum (empty when the file cannot
    // be read) from the file; false, with nothing changed, when it is not there.
    bool takeFile(const std::string& file, ScanFileSystem& fileSystem);

    // The fields are set only as far as the reading got.
    Reading read(const std::string& recordFile);
    // Replaces the record file as a whole; false when it cannot be written.
    bool write(const std::string& recordFile) const;

    static unsigned long ticksOf(const Poco::Timestamp& time);
    // Whole minutes from the record's "modified" to now (negative when it lies ahead).
    long minutesSinceModified(const Poco::Timestamp& now) const;
};

} // namespace Sync
} // namespace Varmel
