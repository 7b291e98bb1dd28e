// Whether the server holds what an upload in pieces sent.
//
// The pieces of an upload carry no upload id, so a server may gather them by
// the file's folder and name: another machine's upload of the same file, sent
// at the same time, starts the file anew with its first piece, this client's
// next pieces go on from there, and the piece that completes the upload
// stores a file that neither machine wrote and confirms it as this client's.
// So right after that piece the client asks the server's checksum of the
// whole file (from 0, its full length: every server answers that alike,
// whether or not it honours a range) and compares it with the digest of all
// it sent. Where the server holds other bytes, the file goes up again, after
// a look that the server still holds the version the last send made
// (another machine's save that landed meanwhile comes down beside the local
// file instead, as any crossing version does); only what the server holds as
// sent is taken for the client's own text. The version a send made of other
// bytes is nobody's text, and stays known as such (MixedVersions) until a
// later send lands over it, also where that send is cut or fails.
// A checksum that names other bytes tells so only where the server reckons
// as the client does (ServerChecksum). Where that is not known yet (a fresh
// client whose first upload ever goes in pieces), the server's file is
// fetched right then and its bytes decide; the answer, asked again, teaches
// how the server reckons. A server that gives no checksum, one in a form the
// client cannot read, or one none of whose answers ever matched: the upload
// counts as stored, as it did before any checksum was asked.
#include "worker/FSWorker.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/TemporaryFile.h>
#include "core/ContentDigest.h"
#include "core/Quietly.h"
#include "store/FSSyncRecord.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// Sends of one file that found the server holding other bytes than were sent,
// after which the client sends it no more over what the server holds.
const int MOST_SENDS = 3;

// What an upload job compares the server's version with before it sends.
struct UploadBase
{
    bool compare;
    bool known;
    Poco::Int64 size;
    Poco::Int64 modified;
    Poco::Int64 localNs;
};

UploadBase baseOf(const ActiveThreadContext& job)
{
    return UploadBase{job.compareWithServer, job.baseKnown, job.baseSize, job.baseModified, job.baseLocalNs};
}

void setBase(ActiveThreadContext& job, const UploadBase& base)
{
    job.compareWithServer = base.compare;
    job.baseKnown = base.known;
    job.baseSize = base.size;
    job.baseModified = base.modified;
    job.baseLocalNs = base.localNs;
}

} // namespace

FSWorker::StoredAsSent FSWorker::storedAsSent(ActiveThreadContext& job, const std::string& name,
                                              std::string& whole)
{
    whole.clear();
    const Util::ContentDigest& sent = job.connector->lastUploadDigest();
    // An upload of one piece is stored from that piece alone.
    if (!sent.known() || job.connector->lastUploadPieces() < 2)
        return StoredAsSent::CannotTell;
    const std::string path = job.remotePath + "/" + name;
    if (askServerChecksum(*job.connector, path, sent.size, whole) != ChecksumAnswer::Given)
    {
        syncLog().debug("FS The server gave no checksum of " + path + " after its upload: taken as stored");
        return StoredAsSent::CannotTell;
    }
    switch (sent.against(whole))
    {
    case Util::ContentDigest::Verdict::Same:
        m_serverChecksum.matched(whole);
        return StoredAsSent::Same;
    case Util::ContentDigest::Verdict::CannotTell:
        syncLog().debug("FS The server's checksum of " + path + " (" + whole +
                        ") is in a form this client cannot compare with the bytes its upload sent: taken as stored");
        return StoredAsSent::CannotTell;
    case Util::ContentDigest::Verdict::Differs:
        break;
    }
    switch (m_serverChecksum.reckoning(whole))
    {
    case ServerChecksum::Reckoning::AsTheClient:
        return StoredAsSent::Differs;
    case ServerChecksum::Reckoning::Unknown:
        return storedByItsBytes(job, name, sent, whole);
    case ServerChecksum::Reckoning::Otherwise:
        break;
    }
    syncLog().debug("FS The server's checksum of " + path + " (" + whole +
                    ") names other bytes than its upload sent, but none of the server's checksums ever named bytes "
                    "as this client reckons them: taken as stored");
    if (m_serverChecksum.firstTakenAtItsWord())
        uiPostEvent(CHECKSUM_OTHERWISE_EVENT, job.connector->serverAddressForLines(), 0, false);
    return StoredAsSent::CannotTell;
}

FSWorker::StoredAsSent FSWorker::storedByItsBytes(ActiveThreadContext& job, const std::string& name,
                                                  const Util::ContentDigest& sent, const std::string& answer)
{
    const std::string path = job.remotePath + "/" + name;
    // In the data folder, not the download cache, which a pass empties.
    const std::string fetched = Poco::TemporaryFile::tempName(m_dataPath);
    std::string error;
    Util::ContentDigest held;
    if (job.connector->downloadFile(job.remotePath, name, fetched, error, "sync", m_cancelEvent.get(), -1, -1))
        held = Util::ContentDigest::ofFile(fetched, true);
    Util::quietly([&] { Poco::File(fetched).remove(); });
    if (!held.known())
    {
        syncLog().debug("FS The server's file " + path + " could not be fetched to tell whether it holds what its "
                        "upload sent (" + error + "): taken as stored");
        return StoredAsSent::CannotTell;
    }
    // The answer teaches how the server reckons only where it still names
    // the file that was fetched.
    std::string again;
    if (askServerChecksum(*job.connector, path, held.size, again) == ChecksumAnswer::Given && again == answer)
    {
        if (held.against(answer) == Util::ContentDigest::Verdict::Same)
            m_serverChecksum.matched(answer);
        else if (m_serverChecksum.missed(answer))
        {
            syncLog().warning("The server's checksum of " + path + " (" + answer + ") names other bytes than the "
                              "file it holds, as this client reckons them: uploads in pieces to this server are "
                              "taken as stored as sent from now on");
            m_serverChecksum.firstTakenAtItsWord();
            uiPostEvent(CHECKSUM_OTHERWISE_EVENT, job.connector->serverAddressForLines(), 0, false);
        }
    }
    switch (held.against(sent))
    {
    case Util::ContentDigest::Verdict::Same:
        return StoredAsSent::Same;
    case Util::ContentDigest::Verdict::Differs:
        return StoredAsSent::Differs;
    case Util::ContentDigest::Verdict::CannotTell:
        break;
    }
    return StoredAsSent::CannotTell;
}

bool FSWorker::sendInPieces(ActiveThreadContext& job, const std::string& date, const std::string& name,
                            const Quellstor::QSConnector::CompletionCheck& beforeCompleting, std::string& error,
                            std::string& seen, bool& changedMeanwhile)
{
    const UploadBase before = baseOf(job);
    const std::string serverPath = job.remotePath + "/" + name;
    for (int sends = 1;; ++sends)
    {
        const bool sent =
            job.connector->chunkedUploadFile(job.remotePath, job.localPath, error, *m_cancelEvent, "sync",
                                             static_cast<long>(m_services.uploadPieceSize), date, "", name,
                                             beforeCompleting);
        std::string whole;
        // A send cut or failed leaves the mix an earlier one made, known as
        // such: the next one goes over it.
        if (!sent || storedAsSent(job, name, whole) != StoredAsSent::Differs)
        {
            setBase(job, before);
            return sent;
        }
        m_mixes.stored(serverPath, job.record.getSize(), job.record.getModified(), whole);
        if (sends == MOST_SENDS)
        {
            syncLog().warning("Upload of " + job.record.getLocalFullPath() + " was not stored as it was sent, " +
                              std::to_string(sends) + " times: the server keeps gathering other bytes into " +
                              serverPath + " (another upload of that file, sent at the same time, say)");
            uiPostEvent(SENDS_NOT_STORED_EVENT, job.record.getLocalFullPath(), sends, false);
            setBase(job, before);
            seen = "other bytes than this client sent";
            changedMeanwhile = true;
            return false;
        }
        syncLog().information("Upload of " + job.record.getLocalFullPath() +
                              " was not stored as it was sent: the server's checksum of " + serverPath +
                              " names other bytes (pieces of another upload of that file, sent at the same time, "
                              "gathered into it); it is sent again");
        // What the server holds now is the version this send made, no one's
        // text: the one the next send may replace, and no other (the look
        // asks its checksum too: another save of its size and second that
        // landed meanwhile is not).
        job.compareWithServer = true;
        job.baseKnown = true;
        job.baseSize = job.record.getSize();
        job.baseModified = job.record.getModified();
        job.baseLocalNs = FSSyncRecord::NO_LOCAL_TIME;
        if (!serverStillHasBase(job, seen))
        {
            setBase(job, before);
            changedMeanwhile = true;
            return false;
        }
    }
}

VersionMatch::Verdict FSWorker::againstOwnMix(Quellstor::QSConnector& connector, const std::string& serverPath,
                                             KnownVersion server)
{
    std::string answer;
    if (askServerChecksum(connector, serverPath, server.size, answer) == ChecksumAnswer::Given)
        server.serverChecksum = answer;
    return m_mixes.told(serverPath, server);
}

void FSWorker::keepLocalOverOwnMix(FSSyncRecord& record, const std::string& cacheFile)
{
    syncLog().information("FS The server's version of " + record.getLocalFullPath() +
                          " is the one this client's upload made of other bytes than it sent: nobody's text, "
                          "neither placed nor kept beside the file, which stays a change not yet sent and goes up "
                          "over it");
    removeCacheFile(cacheFile);
    // The record takes the server's version, the one the next upload
    // replaces, with what the client knew of the local file when it last
    // synced it (or, never synced, a moment the file was not written at),
    // and no own text.
    const FSSyncRecordPtr stored = liveRecord(record.getFullPath());
    if (stored && stored->getType() == 1)
    {
        record.setFileModTime(stored->getFileModTime());
        record.setLocalModNs(stored->getLocalModNs());
        record.setFileCRC(stored->getFileCRC());
    }
    else
        checkValuesAtNow(record);
    record.setSentAt(0);
}

} // namespace Sync
} // namespace Varmel
