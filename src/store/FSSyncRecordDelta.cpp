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

const char* const MODIFIED_FORMAT = "%Y-%m-%d %H:%M:%S";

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
    Poco::DateTime parsed = Poco::DateTimeParser::parse(MODIFIED_FORMAT, text, tzd);
    return DataSync::DataSyncStatusSet::ticksFromEpochMicroseconds(parsed.timestamp().epochMicroseconds());
}

bool childText(TiXmlElement* record, const char* name, std::string& text)
{
    TiXmlElement* child = record->FirstChildElement(name);
    if (!child || !child->GetText())
        return false;
    text = child->GetText();
    return true;
}

} // namespace

bool FSSyncRecord::fromSAXRecord(const std::string& profile, const std::string& syncFolderPath,
    const RecordPtr& recordPtr, const std::string& networkFolderName, const std::string& teamFolderName,
    const std::string& teamFolderAccount)
{
    Poco::LogStream log(Poco::Logger::get("Sync"));
    static const Record emptyRecord;
    const Record& record = recordPtr ? *recordPtr : emptyRecord;
    try
    {
        m_syncFolderPath = syncFolderPath;
        id = Poco::UUID(valueOf(record, "id"));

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
        m_flags = valueOf(record, "flags");
        m_name = valueOf(record, "name");
        // The name becomes a local path component: it must name exactly one item.
        if (!CloudPath::isSafeServerName(m_name))
        {
            log.error() << "fromSAXRecord" << " Bad name for ID " << id.toString() << std::endl;
            return false;
        }

        if (m_flags == "SKIP")
        {
            m_parent = m_localParent = m_fullPath = m_localFullPath = "SKIP";
        }
        else
        {
            const std::string& parent = valueOf(record, "parent");
            const std::string& fullPath = valueOf(record, "fullpath");
            if (!CloudPath::isSafeServerPath(parent) || !CloudPath::isSafeServerPath(fullPath))
            {
                log.error() << "fromSAXRecord" << " Bad path for ID " << id.toString() << std::endl;
                return false;
            }
            m_parent = parent == "/" ? std::string() : parent;
            m_localParent = CloudPath::translateToLocalPath(
                profile, parent, networkFolderName, teamFolderName, teamFolderAccount, false);
            m_fullPath = fullPath;
            m_localFullPath = CloudPath::translateToLocalPath(
                profile, fullPath, networkFolderName, teamFolderName, teamFolderAccount, false);
            if (m_localFullPath.empty())
            {
                log.error() << "fromSAXRecord" << " Empty Local Full Path trying to translate: " << fullPath
                            << " with profile " << profile << std::endl;
                return false;
            }
        }

        if (!Poco::NumberParser::tryParse64(valueOf(record, "size"), m_size, ','))
        {
            log.trace() << "fromSAXRecord" << " Bad size for ID " << id.toString() << std::endl;
            return false;
        }
        const std::string& modified = valueOf(record, "modified");
        if (m_type == 1)
            m_modified = serverTimeToTicks(modified);
        m_attribs = valueOf(record, "attribs");
        m_friendlyName = valueOf(record, "friendly");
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
    return false;
}

bool FSSyncRecord::fromXMLRecord(const std::string& profile, const std::string& syncFolderPath,
    TiXmlElement* record, const std::string& networkFolderName, const std::string& teamFolderName,
    const std::string& teamFolderAccount)
{
    Poco::LogStream log(Poco::Logger::get("Sync"));
    m_syncFolderPath = syncFolderPath;
    std::string text;
    if (!record || !childText(record, "id", text))
    {
        log.trace() << "fromXMLRecord" << "Bad ID" << std::endl;
        return false;
    }
    id = Poco::UUID(text);

    auto fail = [&](const char* what) {
        log.trace() << "fromXMLRecord" << what << id.toString() << std::endl;
        return false;
    };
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
    if (!childText(record, "name", m_name) || !CloudPath::isSafeServerName(m_name))
        return fail("Bad name for ID ");

    std::string parent;
    if (childText(record, "parent", parent))
        m_parent = parent == "/" ? std::string() : parent;
    std::string fullPath;
    if (!childText(record, "fullpath", fullPath))
        return fail("Bad fullpath for ID ");
    if (!CloudPath::isSafeServerPath(parent) || !CloudPath::isSafeServerPath(fullPath))
    {
        log.error() << "fromXMLRecord" << " Bad path for ID " << id.toString() << std::endl;
        return false;
    }
    m_localParent =
        CloudPath::translateToLocalPath(profile, parent, networkFolderName, teamFolderName, teamFolderAccount, true);
    m_fullPath = fullPath;
    m_localFullPath =
        CloudPath::translateToLocalPath(profile, fullPath, networkFolderName, teamFolderName, teamFolderAccount, true);

    if (childText(record, "size", text) && !Poco::NumberParser::tryParse64(text, m_size, ','))
        return fail("Bad size for ID ");
    if (childText(record, "modified", text))
        m_modified = serverTimeToTicks(text);
    childText(record, "attribs", m_attribs);
    childText(record, "flags", m_flags);
    childText(record, "friendly", m_friendlyName);
    return true;
}

} // namespace Sync
} // namespace Varmel
