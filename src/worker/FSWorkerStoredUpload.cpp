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
// it sent. Where the server holds other bytes, they are pieces of another
// upload gathered into this one only where the file still ends with the
// piece that completed it (its last piece is fetched to see); otherwise they
// are another machine's upload, stored right after this one, perhaps of the
// same size and second, which comes down beside the local file as any
// crossing version does. A gathering goes up again, after a look that the
// server still holds the version the last send made (another machine's save
// that landed meanwhile comes down beside the local file instead); only what
// the server holds as sent is taken for the client's own text.
// The version a send made of other bytes is nobody's text, and stays known
// as such (MixedVersions) until a later send lands over it, also where that
// send is cut or fails.
// A checksum that names other bytes tells so only where the server reckons
// as the client does (ServerChecksum). Where that is not known yet (a fresh
// client whose first upload ever goes in pieces), the server's file is
// fetched right then and its bytes decide; the answer, asked again, teaches
// how the server reckons. A server that gives no checksum, one in a form the
// client cannot read, or one none of whose answers ever matched: the upload
// counts as stored, as it did before any checksum was asked.
#include "worker/FSWorker.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/TemporaryFile.h>
#include "core/ContentDigest.h"
#include "core/Quietly.h"
#include "scan/AttributeManager.h"
#include "store/FSSyncRecord.h"
#include "worker/LocalFileState.h"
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

// Whether two streams hold the same bytes from where they stand, for length
// bytes (to their ends where length is negative).
bool sameBytes(std::istream& one, std::istream& other, Poco::Int64 length)
{
    std::vector<char> a(64 * 1024);
    std::vector<char> b(a.size());
    while (one && other && length != 0)
    {
        const Poco::Int64 chunk = length < 0 ? static_cast<Poco::Int64>(a.size())
                                             : std::min<Poco::Int64>(length, static_cast<Poco::Int64>(a.size()));
        one.read(a.data(), static_cast<std::streamsize>(chunk));
        other.read(b.data(), static_cast<std::streamsize>(chunk));
        if (one.gcount() != other.gcount() || !std::equal(a.begin(), a.begin() + one.gcount(), b.begin()))
            return false;
        if (length > 0 && one.gcount() != chunk)
            return false;
        if (length > 0)
            length -= chunk;
    }
    return length <= 0;
}

// Whether the fetched file (the server's, whole or from `from` on, as a
// download of that range leaves it) is size bytes long and holds from `from`
// to its end what the local file holds there; nothing where the local file
// no longer is what was sent by its size.
std::optional<bool> endsAlike(const std::string& fetched, const std::string& local, Poco::Int64 size,
                              Poco::Int64 from)
{
    std::ifstream own(local, std::ios::binary | std::ios::ate);
    if (!own || static_cast<Poco::Int64>(own.tellg()) != size)
        return std::nullopt;
    std::ifstream server(fetched, std::ios::binary | std::ios::ate);
    if (!server || static_cast<Poco::Int64>(server.tellg()) != size)
        return false;
    own.seekg(from);
    server.seekg(from);
    return sameBytes(own, server, -1);
}

// Whether both files hold the same first length bytes.
bool startAlike(const std::string& one, const std::string& other, Poco::Int64 length)
{
    std::ifstream a(one, std::ios::binary);
    std::ifstream b(other, std::ios::binary);
    return a && b && sameBytes(a, b, length);
}

} // namespace

FSWorker::StoredAsSent FSWorker::afterTheCompletingPiece(ActiveThreadContext& job, const std::string& fetched,
                                                         const Util::ContentDigest& sent)
{
    // The local file still holds what was sent, or its end tells nothing.
    if (Util::ContentDigest::ofFile(job.localPath, false).against(sent) != Util::ContentDigest::Verdict::Same)
        return StoredAsSent::Differs;
    const std::optional<bool> alike =
        endsAlike(fetched, job.localPath, sent.size, job.connector->lastUploadLastPieceAt());
    // A server that gathers pieces by name made the file of another upload's
    // first pieces and this one's rest: it ends with this send's completing
    // piece. One that does not was stored after that piece: another
    // machine's upload, which the size and second it may share with this
    // send's cannot tell from it.
    return alike && !*alike ? StoredAsSent::Another : StoredAsSent::Differs;
}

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
        return lastPieceOnTheServer(job, name, sent);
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
    StoredAsSent differs = StoredAsSent::Differs;
    if (job.connector->downloadFile(job.remotePath, name, fetched, error, "sync", m_cancelEvent.get(), -1, -1))
    {
        held = Util::ContentDigest::ofFile(fetched, true);
        // Only a file of other bytes is told apart by its end.
        if (held.against(sent) == Util::ContentDigest::Verdict::Differs)
            differs = afterTheCompletingPiece(job, fetched, sent);
    }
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
        return differs;
    case Util::ContentDigest::Verdict::CannotTell:
        break;
    }
    return StoredAsSent::CannotTell;
}

FSWorker::StoredAsSent FSWorker::lastPieceOnTheServer(ActiveThreadContext& job, const std::string& name,
                                                      const Util::ContentDigest& sent)
{
    const std::string fetched = Poco::TemporaryFile::tempName(m_dataPath);
    std::string error;
    StoredAsSent verdict = StoredAsSent::Differs;
    if (job.connector->downloadFile(job.remotePath, name, fetched, error, "sync", m_cancelEvent.get(),
                                    job.connector->lastUploadLastPieceAt(), -1))
        verdict = afterTheCompletingPiece(job, fetched, sent);
    else
        syncLog().debug("FS The end of the server's file " + job.remotePath + "/" + name +
                        " could not be fetched (" + error + "): taken for pieces gathered into it");
    Util::quietly([&] { Poco::File(fetched).remove(); });
    return verdict;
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
        const StoredAsSent stored = sent ? storedAsSent(job, name, whole) : StoredAsSent::CannotTell;
        if (stored == StoredAsSent::Another)
        {
            syncLog().information("Upload of " + job.record.getLocalFullPath() + " was not stored as it was sent: " +
                                  serverPath + " holds another machine's upload, stored after the piece that "
                                  "completed this one; not sent over it");
            setBase(job, before);
            seen = "another machine's upload, stored after this one";
            changedMeanwhile = true;
            return false;
        }
        if (stored != StoredAsSent::Differs)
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

bool FSWorker::heldOverOwnCutPieces(FSSyncRecord& record, const std::string& localPath, const std::string& cacheFile)
{
    const long long taken = m_cutUploads.takenIn(localPath);
    if (taken <= 0 || record.getType() != 1 || !downloadedToCache(record))
        return false;
    const LocalFileState local = LocalFileState::of(localPath);
    if (!local.exists || local.folder || local.link || local.size < taken || record.getSize() < taken)
        return false;
    // This client's own text came back: nothing to hold.
    if (LocalFileState::sameContent(cacheFile, localPath) || !startAlike(cacheFile, localPath, taken))
        return false;
    // Another machine's save that starts as this text does cannot be told
    // from such a mix: it waits as well, and comes down beside the file once
    // the look before this client's next send finds it still there.
    syncLog().information("FS The server's version of " + record.getLocalFullPath() + " (" +
                          std::to_string(record.getSize()) + " bytes of " +
                          AttributeManager::getUTCTimeStrFromUTCTimestamp(record.getModified()) +
                          " UTC) starts with the " + std::to_string(taken) +
                          " bytes of this client's upload that the server took in before it cut that upload off: "
                          "it may be those pieces gathered into another machine's upload, nobody's text. It is "
                          "neither placed nor kept beside the file, which stays a change not yet sent; what the "
                          "server holds when that upload goes again comes down beside it");
    removeCacheFile(cacheFile);
    return true;
}

} // namespace Sync
} // namespace Varmel
