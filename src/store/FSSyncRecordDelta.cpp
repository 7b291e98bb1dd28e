// Reading the records of a server delta answer into sync records.
#include "store/FSSyncRecord.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <tinyxml.h>
#include "core/DataSyncStatusSet.h"
#include "store/CloudPath.h"

namespace Varmel {
namespace Sync {

namespace {

// Year first, one space, then a 24-hour time; the format has no field for a zone or for fractions
// of a second.
const char* const MODIFIED_FORMAT = "%Y-%m-%d %H:%M:%S";

// Gives a missing key and an empty value the same result, an empty text. The caller gets a
// reference, not a copy: it points into the record or at the static empty string, so it holds for
// as long as the record does. For a number field the empty text then fails to parse, while a text
// field is simply set empty.
const std::string& valueOf(const Record& record, const char* key)
{
    static const std::string none;
    auto it = record.find(key);
    return it == record.end() ? none : it->second;
}

// A server date and time, read as UTC, in the 100-ns ticks of version stamps.
Poco::Int64 serverTimeToTicks(const std::string& text)
{
    int tzd = 0;
    // Throws Poco::SyntaxException when the text does not fit the format; each caller has to allow
    // for that. The zone result in tzd is not used.
    Poco::DateTime parsed = Poco::DateTimeParser::parse(MODIFIED_FORMAT, text, tzd);
    return DataSync::DataSyncStatusSet::ticksFromEpochMicroseconds(parsed.timestamp().epochMicroseconds());
}

// False both for a missing element and for one without text, such as an empty size element; the
// output text is then left as it was. Callers choose what that means: a required field fails the
// record, an optional one is passed over.
bool childText(TiXmlElement* record, const char* name, std::string& text)
{
    TiXmlElement* child = record->FirstChildElement(name);
    if (!child || !child->GetText())
        return false;
    text = child->GetText();
    return true;
}

} // namespace

// Fills this object from a map of field names to texts and returns true only when the whole record
// was accepted. Fields are stored as they are read, so after false the object is partly filled and
// should not be used as a record.
bool FSSyncRecord::fromSAXRecord(const std::string& profile, const std::string& syncFolderPath,
    const RecordPtr& recordPtr, const std::string& networkFolderName, const std::string& teamFolderName,
    const std::string& teamFolderAccount)
{
    Poco::LogStream log(Poco::Logger::get("Sync"));
    static const Record emptyRecord;
    // A null pointer is read as a record without fields, so it ends in the same false result as a
    // record lacking its required fields.
    const Record& record = recordPtr ? *recordPtr : emptyRecord;
    try
    {
        setSyncFolderPath(syncFolderPath);
        // Read before the other fields because the messages below name the record by it. A text
        // that is no UUID throws and ends in the handler at the bottom.
        id = Poco::UUID(valueOf(record, "id"));

        // The comma is the thousands separator that the parser skips: "1,024" is read as 1024. An
        // empty, malformed or overflowing text gives false.
        if (!Poco::NumberParser::tryParse64(valueOf(record, "updateversion"), updateVersion, ','))
        {
            log.trace() << "fromSAXRecord" << "Bad Update Version for ID " << id.toString() << std::endl;
            return false;
        }
        updatePeer = valueOf(record, "updatepeer");
        if (!Poco::NumberParser::tryParse64(valueOf(record, "createversion"), createVersion, ','))
        {
            log.trace() << "fromSAXRecord" << "Bad Create Version for ID " << id.toString() << std::endl;
            return false;
        }
        createPeer = valueOf(record, "createpeer");
        if (!Poco::NumberParser::tryParse(valueOf(record, "isdeleted"), deleted, ','))
        {
            log.trace() << "fromSAXRecord" << "Bad isDeleted for ID " << id.toString() << std::endl;
            return false;
        }
        if (!Poco::NumberParser::tryParse(valueOf(record, "type"), m_type, ','))
        {
            log.trace() << "fromSAXRecord" << "Bad type for ID " << id.toString() << std::endl;
            return false;
        }
        setFlags(valueOf(record, "flags"));
        setName(valueOf(record, "name"));
        // The name becomes a local path component: it must name exactly one item.
        if (!CloudPath::isSafeServerName(getName()))
        {
            log.error() << "fromSAXRecord" << " Bad name for ID " << id.toString() << std::endl;
            return false;
        }

        // Such a record has no paths to check or translate: the word itself is stored in all four
        // path fields. The checks on the name, the numbers and the date still apply to it.
        if (getFlags() == "SKIP")
        {
            const std::string skip = "SKIP";
            setParent(skip);
            setLocalParent(skip);
            setFullPath(skip);
            setLocalFullPath(skip);
        }
        else
        {
            const std::string& parent = valueOf(record, "parent");
            const std::string& fullPath = valueOf(record, "fullpath");
            // Both server paths are checked before either is stored or turned into a local path.
            if (!CloudPath::isSafeServerPath(parent) || !CloudPath::isSafeServerPath(fullPath))
            {
                log.error() << "fromSAXRecord" << " Bad path for ID " << id.toString() << std::endl;
                return false;
            }
            // An item directly under the root is stored with an empty parent, but the translation
            // below still receives the "/" the server sent.
            setParent(parent == "/" ? std::string() : parent);
            setLocalParent(CloudPath::translateToLocalPath(
                profile, parent, networkFolderName, teamFolderName, teamFolderAccount, false));
            setFullPath(fullPath);
            const std::string localFullPath = CloudPath::translateToLocalPath(
                profile, fullPath, networkFolderName, teamFolderName, teamFolderAccount, false);
            setLocalFullPath(localFullPath);
            // An empty translation means the item has no place on the local disk, so the record is
            // refused although its server path was acceptable.
            if (localFullPath.empty())
            {
                log.error() << "fromSAXRecord" << " Empty Local Full Path trying to translate: " << fullPath
                            << " with profile " << profile << std::endl;
                return false;
            }
        }

        // Required for every record here, folders or skipped ones included; fromXMLRecord lets a
        // record go without it.
        if (!Poco::NumberParser::tryParse64(valueOf(record, "size"), m_size, ','))
        {
            log.trace() << "fromSAXRecord" << " Bad size for ID " << id.toString() << std::endl;
            return false;
        }
        const std::string& modified = valueOf(record, "modified");
        // The date is parsed for type 1 alone, so a record of another type may have an empty or
        // odd date without being refused; its m_modified keeps the value it had.
        if (m_type == 1)
            m_modified = serverTimeToTicks(modified);
        setAttribs(valueOf(record, "attribs"));
        setFriendlyName(valueOf(record, "friendly"));
        return true;
    }
    catch (const Poco::Exception& e)
    {
        log.error() << "fromSAXRecord" << " Poco Exception caught : " << e.displayText() << " " << e.message()
                    << std::endl;
    }
    catch (...)
    {
        log.error() << "fromSAXRecord" << " Exception caught processing record" << std::endl;
    }
    // Reached from both handlers, so an exception in any step above looks to the caller like a
    // field that failed its check.
    return false;
}

// Fills this object from the child elements of one record element. The id, both versions and
// peers, the deleted mark, type, name and full path are required; the other fields keep their
// present values when their element is absent. There is no handler here: exceptions from the UUID
// or date parser pass to the caller.
bool FSSyncRecord::fromXMLRecord(const std::string& profile, const std::string& syncFolderPath,
    TiXmlElement* record, const std::string& networkFolderName, const std::string& teamFolderName,
    const std::string& teamFolderAccount)
{
    Poco::LogStream log(Poco::Logger::get("Sync"));
    setSyncFolderPath(syncFolderPath);
    std::string text;
    if (!record || !childText(record, "id", text))
    {
        log.trace() << "fromXMLRecord" << "Bad ID" << std::endl;
        return false;
    }
    id = Poco::UUID(text);

    // Logs and gives false in one expression, so each check can return it directly. It reads id
    // when called, which is why it is used only after id has been set.
    auto fail = [&](const char* what) {
        log.trace() << "fromXMLRecord" << what << id.toString() << std::endl;
        return false;
    };
    // The text variable is reused from field to field. Parsing comes second in the condition, so
    // it never runs on the text of the field before.
    if (!childText(record, "updateversion", text) || !Poco::NumberParser::tryParse64(text, updateVersion, ','))
        return fail("Bad Update Version for ID ");
    if (!childText(record, "updatepeer", updatePeer))
        return fail("Bad Update Peer for ID ");
    if (!childText(record, "createversion", text) || !Poco::NumberParser::tryParse64(text, createVersion, ','))
        return fail("Bad Create Version for ID ");
    if (!childText(record, "createpeer", createPeer))
        return fail("Bad Create Peer for ID ");
    if (!childText(record, "isdeleted", text) || !Poco::NumberParser::tryParse(text, deleted, ','))
        return fail("Bad isDeleted for ID ");
    if (!childText(record, "type", text) || !Poco::NumberParser::tryParse(text, m_type, ','))
        return fail("Bad type for ID ");
    if (!childText(record, "name", text))
        return fail("Bad name for ID ");
    setName(text);
    if (!CloudPath::isSafeServerName(text))
        return fail("Bad name for ID ");

    // Stays empty when the element is absent, and is then checked and translated as an empty path.
    std::string parent;
    if (childText(record, "parent", parent))
        setParent(parent == "/" ? std::string() : parent);
    std::string fullPath;
    if (!childText(record, "fullpath", fullPath))
        return fail("Bad fullpath for ID ");
    if (!CloudPath::isSafeServerPath(parent) || !CloudPath::isSafeServerPath(fullPath))
    {
        log.error() << "fromXMLRecord" << " Bad path for ID " << id.toString() << std::endl;
        return false;
    }
    setLocalParent(
        CloudPath::translateToLocalPath(profile, parent, networkFolderName, teamFolderName, teamFolderAccount, true));
    setFullPath(fullPath);
    setLocalFullPath(
        CloudPath::translateToLocalPath(profile, fullPath, networkFolderName, teamFolderName, teamFolderAccount, true));

    // An absent size is accepted, but one that is present must parse: "12x" fails the record.
    if (childText(record, "size", text) && !Poco::NumberParser::tryParse64(text, m_size, ','))
        return fail("Bad size for ID ");
    // The presence of the element decides here, not the type.
    if (childText(record, "modified", text))
        m_modified = serverTimeToTicks(text);
    if (childText(record, "attribs", text))
        setAttribs(text);
    if (childText(record, "flags", text))
        setFlags(text);
    if (childText(record, "friendly", text))
        setFriendlyName(text);
    return true;
}

} // namespace Sync
} // namespace Varmel
