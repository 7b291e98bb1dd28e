// Step 2 of the server-to-local half: one sync folder's delta, checked
// strictly before a single record reaches the download and apply steps; and
// the same changes read again right before a removal, to see what it would
// take with it.
#include "worker/FSWorker.h"

#include <functional>
#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberParser.h>
#include "connector/QSXmlHandler.h"
#include "connector/RequestAbort.h"
#include "connector/VarmelXmlParser.h"
#include "core/Exception.h"
#include "core/QuellstorDefs.h"
#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/LocalPathGuard.h"
#include "worker/SyncErrorCodes.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const FUNCTION = "doGetSyncDelta";

std::string metaField(const RecordList& meta, const char* key)
{
    if (meta.empty() || !meta.front())
        return std::string();
    auto it = meta.front()->find(key);
    return it == meta.front()->end() ? std::string() : it->second;
}

} // namespace

void FSWorker::reportDeltaError(const std::string& codeText, const std::string& path)
{
    reportError("Error: " + codeText, path, "", FSActivity::TypeSyncError, true);
}

bool FSWorker::fetchDelta(const std::string& folder, const std::string& status,
                          const std::function<void(std::istream&)>& read, std::string& refusal)
{
    const std::string uri = "/app/sync/getsyncdelta?friendly=" + encodeSyncValue(m_friendlyName) +
                            "&name=" + encodeSyncValue(m_hostName) + "&path=" + encodeSyncValue(folder);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    refusal.clear();
    if (!m_connector || !m_connector->isAuthenticated())
        return false;
    syncLog().trace(std::string(FUNCTION) + "GetSyncDelta: " + uri + " Status: " + status);
    request.set("Accept-Encoding", "gzip");
    const std::string form = "status=" + status;
    bool answered = false;
    // A question: asked again on a new connection when the kept one was
    // closed under it. The entries of the transfers before this pass go to
    // the database while the server prepares its answer, not on the
    // transfers' time.
    const bool sent = m_connector->exchange(
        request, &form, Quellstor::QSConnector::Resend::Safe, SYNC_REQUEST_SECONDS,
        [&](Poco::Net::HTTPResponse& response, std::istream& in) {
            if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
            {
                refusal = UnexpectedServerResponseErrorCode().getCode();
                return;
            }
            syncLog().trace(std::string(FUNCTION) + " Got Sync Delta ");
            if (response.getContentLength64() > MAX_DELTA_ANSWER)
            {
                refusal = UnexpectedLargeServerResponseErrorCode().getCode();
                return;
            }
            if (response.get("Content-Encoding", "") == "gzip")
            {
                Poco::InflatingInputStream inflated(in, Poco::InflatingStreamBuf::STREAM_GZIP);
                read(inflated);
            }
            else
                read(in);
            answered = true;
        },
        [this] { flushActivities(); });
    return sent && answered;
}

bool FSWorker::doGetSyncDelta(const std::string& folder, bool& accepted)
{
    Poco::Logger& log = syncLog();
    log.trace(">>>> STEP 2. Getting Sync Delta Changes for " + folder);
    try
    {
        // A folder without a row has the empty status set: the server then
        // answers with the whole folder.
        std::string status;
        if (m_connector && m_connector->isAuthenticated() && !m_syncDB->getStatusSet(folder, status))
            return false;
        bool result = false;
        std::string refusal;
        if (fetchDelta(folder, status, [&](std::istream& in) { result = readDeltaAnswer(folder, in, accepted); },
                       refusal))
            return result;
        if (refusal.empty())
        {
            log.error(std::string(FUNCTION) + " ERROR Preparing HTTP");
            return false;
        }
        reportDeltaError(refusal);
    }
    catch (const Poco::Exception& e)
    {
        Quellstor::RequestAbort::logFailure(log, std::string(FUNCTION) + " Poco Exception caught : " +
                                                     e.displayText() + " " + e.message());
    }
    catch (const Varmel::Exception& e)
    {
        log.error(std::string(FUNCTION) + " Exception caught : " + e.message());
    }
    catch (...)
    {
        log.error(std::string(FUNCTION) + " Unknown Exception caught : ");
    }
    m_authenticated = false;
    return false;
}

bool FSWorker::readDeltaAnswer(const std::string& folder, std::istream& in, bool& accepted)
{
    Poco::Logger& log = syncLog();
    // Each record becomes a sync record the moment the parser has it, so
    // only one field map lives at a time: a first sync of a large folder
    // would otherwise hold the whole answer twice over. What a record tells
    // (left out as unsafe, unreadable) is only noted here and reported after
    // the answer's own status has been checked, as if it were read after
    // the whole answer. A malformed or cut answer throws out of the parse,
    // before the delta list is touched.
    struct Unsafe
    {
        std::string why;
        std::string fullPath;
    };
    const std::string profile = setting(Quellstor::PROFILE_KEY);
    RecordVector records;
    std::vector<Unsafe> unsafe;
    std::size_t parsed = 0;
    bool unreadable = false;
    bool stopped = false;
    int thumbnails = 0;
    Quellstor::QSXmlHandler handler(Quellstor::SYNC_RECORD);
    handler.setRecordSink([&](const RecordPtr& fields) {
        ++parsed;
        if (unreadable || stopped || (stopped = m_stop))
            return;
        // A record whose names could reach outside the sync folder is left
        // out, and reported; the rest of the folder still syncs.
        std::string why;
        if (!fields || !LocalPathGuard::isSafeDeltaRecord(*fields, folder, why))
        {
            std::string fullPath;
            if (fields && fields->count("fullpath"))
                fullPath = fields->at("fullpath");
            unsafe.push_back(Unsafe{why, fullPath});
            return;
        }
        FSSyncRecordPtr record(new FSSyncRecord);
        if (!record->fromSAXRecord(profile, folder, fields, m_networkFolderName, m_teamFolderName,
                                   m_teamFolderAccount))
        {
            unreadable = true;
            return;
        }
        if (thumbnailCache(record->getName()))
        {
            log.information("FCA: Skipped downloading thumbs.db file : " + record->getName());
            ++thumbnails;
            return;
        }
        records.push_back(record);
    });
    Quellstor::VarmelXmlParser::parse(handler, in);
    const RecordList meta = handler.getMetaData();
    m_passRecords += parsed;
    m_deltaList.clear();

    if (meta.empty() || metaField(meta, "status") != "SERVEROK")
    {
        log.error(std::string(FUNCTION) + " Bad Server Status for getsyncdelta XML ");
        return false;
    }
    const std::string localStatus = metaField(meta, "localstatus");
    std::string remoteStatus = metaField(meta, "remotestatus");
    std::string remoteFullStatusSet = metaField(meta, "remotefullstatusset");
    const std::string remotePeer = metaField(meta, "remotepeer");
    if (remoteStatus.empty())
        remoteStatus = remoteFullStatusSet;
    if (remoteFullStatusSet.empty())
        remoteFullStatusSet = remoteStatus;

    int expected = 0;
    if (!Poco::NumberParser::tryParse(metaField(meta, "numrecords"), expected, ','))
    {
        reportDeltaError(UnexpectedXMLNumberServerResponseErrorCode().getCode());
        return false;
    }
    const std::string protocol = metaField(meta, "syncprotocolversion");

    if (stopped || m_stop)
        return false;
    for (const Unsafe& left : unsafe)
    {
        log.error(std::string(FUNCTION) + " Skipping unsafe record (" + left.why + "): " + left.fullPath);
        reportDeltaError(UnexpectedBadFSServerResponseErrorCode().getCode() + " : " + left.why, left.fullPath);
    }
    // The records read before an unreadable one stay listed, as a walk of
    // the whole answer would have left them.
    m_deltaList.swap(records);
    if (unreadable)
    {
        reportDeltaError(UnexpectedBadFSServerResponseErrorCode().getCode());
        return false;
    }
    expected -= static_cast<int>(unsafe.size()) + thumbnails;
    if (m_stop)
        return false;

    if (expected != static_cast<int>(m_deltaList.size()))
    {
        reportDeltaError(UnexpectedBadNumRecsServerResponseErrorCode().getCode());
        return false;
    }
    log.debug("FS Need to Process : " + std::to_string(m_deltaList.size()) + " changes from server");
    m_localStatus = localStatus;
    m_remoteStatus = remoteStatus;
    m_remoteFullStatusSet = remoteFullStatusSet;
    m_remotePeer = remotePeer;

    if (protocol != "2")
    {
        reportDeltaError(ProtocolMismatchErrorCode().getCode());
        m_pollInterval = backOffInterval(4);
        return false;
    }
    m_folderListReceived = true;
    m_pollInterval = m_syncFrequency;
    accepted = true;
    return !m_deltaList.empty() || !m_sendList.empty();
}

bool FSWorker::readRemovalLook(const std::string& folder, RemovalLook& look)
{
    std::string status = look.status;
    if (status.empty() && !m_syncDB->getStatusSet(folder, status))
        return false;
    const std::string profile = setting(Quellstor::PROFILE_KEY);
    // A delta in pages goes on from where the last page ended, as the
    // server pass does; an answer that brings it no further is no answer.
    for (;;)
    {
        bool unreadable = false;
        Quellstor::QSXmlHandler handler(Quellstor::SYNC_RECORD);
        handler.setRecordSink([&](const RecordPtr& fields) {
            std::string why;
            if (unreadable || !fields || !LocalPathGuard::isSafeDeltaRecord(*fields, folder, why))
                return;
            FSSyncRecord item;
            if (!item.fromSAXRecord(profile, folder, fields, m_networkFolderName, m_teamFolderName,
                                    m_teamFolderAccount))
            {
                unreadable = true;
                return;
            }
            const std::string path = nfcForm(FSSyncDB::convertToLinuxPath(item.getFullPath()));
            if (item.deleted == 1)
                look.gone.insert(path);
            // What the server pass never takes in is nothing it could lose.
            else if (item.getFlags() != "SKIP" && !thumbnailCache(item.getName()) && !seenHere(item))
                look.unseen.insert(path);
        });
        std::string refusal;
        if (!fetchDelta(folder, status, [&](std::istream& in) { Quellstor::VarmelXmlParser::parse(handler, in); },
                        refusal) ||
            unreadable)
            return false;
        const RecordList meta = handler.getMetaData();
        if (metaField(meta, "status") != "SERVEROK")
            return false;
        const std::string remote = metaField(meta, "remotestatus");
        const std::string full = metaField(meta, "remotefullstatusset");
        if (remote.empty() || full.empty() || remote == full)
        {
            look.status = full.empty() ? remote : full;
            return true;
        }
        if (remote == status)
            return false;
        status = remote;
    }
}

} // namespace Sync
} // namespace Varmel
