// Whether the server holds what an upload in pieces sent.
//
// The pieces of an upload carry no upload id, so a server may gather them by
// the file's folder and name: another machine's upload of the same file, sent
// at the same time, starts the file anew with its first piece, this client's
// next pieces go on from there, and the piece that completes the upload
// stores a file that neither machine wrote and confirms it as this client's.
// So right after that piece the client asks the server's checksum of the file
// and compares it with the bytes it sent. Where the server holds other bytes,
// the file goes up again, after a look that the server still holds the
// version the last send made (another machine's save that landed meanwhile
// comes down beside the local file instead, as any crossing version does);
// only what the server holds as sent is taken for the client's own text.
// A server that gives no checksum, or one the client cannot tell apart from
// its own reckoning of the same bytes: the upload counts as stored, as it did
// before any checksum was asked.
#include "worker/FSWorker.h"

#include <Poco/Logger.h>
#include "core/ContentDigest.h"
#include "store/FSSyncRecord.h"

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

FSWorker::StoredAsSent FSWorker::storedAsSent(ActiveThreadContext& job, const std::string& name)
{
    const Util::ContentDigest& sent = job.connector->lastUploadDigest();
    const Util::ContentDigest& last = job.connector->lastUploadFinalPiece();
    // An upload of one piece is stored from that piece alone.
    if (!sent.known() || !last.known() || last.size >= sent.size)
        return StoredAsSent::CannotTell;
    const std::string path = job.remotePath + "/" + name;
    std::string whole;
    if (askServerChecksum(*job.connector, path, sent.size, whole) != ChecksumAnswer::Given)
    {
        syncLog().debug("FS The server gave no checksum of " + path + " after its upload: taken as stored");
        return StoredAsSent::CannotTell;
    }
    const Util::ContentDigest::Verdict verdict = sent.against(whole);
    if (verdict == Util::ContentDigest::Verdict::Same)
        return StoredAsSent::Same;
    // The completing piece is this client's on any server: when the server
    // names it as sent, it reckons as the client does, and the rest differs.
    std::string tail;
    if (verdict == Util::ContentDigest::Verdict::Differs &&
        askServerChecksum(*job.connector, path, last.size, tail, sent.size - last.size) == ChecksumAnswer::Given &&
        last.against(tail) == Util::ContentDigest::Verdict::Same)
        return StoredAsSent::Differs;
    syncLog().debug("FS The server's checksum of " + path + " (" + whole +
                    ") cannot be compared with the bytes its upload sent: taken as stored");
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
        if (!sent || storedAsSent(job, name) != StoredAsSent::Differs)
        {
            setBase(job, before);
            return sent;
        }
        if (sends == MOST_SENDS)
        {
            syncLog().warning("Upload of " + job.record.getLocalFullPath() + " was not stored as it was sent, " +
                              std::to_string(sends) + " times: the server keeps gathering other bytes into " +
                              serverPath + " (another upload of that file, sent at the same time, say)");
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
        // text: the one the next send may replace, and no other.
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

} // namespace Sync
} // namespace Varmel
