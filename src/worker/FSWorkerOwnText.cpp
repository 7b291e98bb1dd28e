// What this client sent, and what a later server version may do to it.
//
// An upload always replaces the server's version, so two saves of one file on
// two machines whose uploads cross leave the one that landed last, even when
// it was sent first. Two rules keep both texts:
// - right before an upload, and again before the piece that completes a
//   chunked one, the server's version is compared with the one the client
//   last had: a version it has not seen is not sent over; it comes down
//   with the next delta and lands beside the local file as a conflict copy;
// - a client holds the version its upload became as its own (saved with the
//   record, so a restart keeps it), and a later server version replaces that
//   text only when it can have been made after it. Another one (an upload
//   that crossed this client's) lands beside the local file instead.
// What neither can close: between the comparison and the moment the server
// stores the upload, another upload can land and be replaced unseen; the
// client whose text it was then keeps its text by the second rule unless the
// version that replaced it is dated no earlier than the confirmation of that
// client's upload (see the README).
// An answer to the comparison that describes no version a file can have (a
// negative size, a date before 1970, another item's path) is no answer: the
// upload goes, as when the server answers nothing usable. A server whose
// answer names a version that its changes never bring would hold the file
// back at every cycle: see HeldUploads.
#include "worker/FSWorker.h"

#include <algorithm>

#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/Timestamp.h>
#include "core/ContentDigest.h"
#include "core/QuellstorDefs.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/LocalFileState.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// Upload dates and server times carry whole seconds.
const Poco::Int64 TICKS_PER_SECOND = 10000000;
bool sameSecond(Poco::Int64 first, Poco::Int64 second)
{
    return first / TICKS_PER_SECOND == second / TICKS_PER_SECOND;
}

std::string field(const RecordPtr& entry, const std::string& name)
{
    const auto found = entry->find(name);
    return found == entry->end() ? std::string() : found->second;
}

std::string describe(Poco::Int64 size, Poco::Int64 modified)
{
    return std::to_string(size) + " bytes of " + AttributeManager::getUTCTimeStrFromUTCTimestamp(modified) + " UTC";
}

// Whether the server names the item by the path it was asked about, in
// whichever Unicode form it spells names.
bool samePath(const std::string& answered, const std::string& asked)
{
    if (answered == asked)
        return true;
    std::string a;
    std::string b;
    return toNFC(answered, a) && toNFC(asked, b) && a == b;
}

// The server path the look asks about.
std::string lookedAt(ActiveThreadContext& job)
{
    return job.remotePath + "/" + job.record.getName();
}

} // namespace

bool FSWorker::followsOwnVersion(FSSyncRecord& incoming, FSSyncRecord& own, VersionMatch::Verdict byBytes)
{
    const VersionMatch::Verdict asRecorded =
        VersionMatch::compare(KnownVersion::ofRecord(incoming), KnownVersion::ofRecord(own));
    if (asRecorded == VersionMatch::Verdict::Same || byBytes == VersionMatch::Verdict::Same)
        return true;
    // Saved no earlier than the second in which the server confirmed the own
    // upload: it can have been made from it (an upload that crossed it was
    // saved before it started, and it started before that confirmation).
    // Not one of the own text's size and second with other bytes, where the
    // own text went up within its own second: made from it, it would have
    // been saved in the very second the own text reached the server; two
    // saves of one size in one second cross so.
    if (incoming.getModified() / TICKS_PER_SECOND >= own.sentAt() / TICKS_PER_SECOND)
        return asRecorded != VersionMatch::Verdict::CannotTell || byBytes != VersionMatch::Verdict::Differs;
    // Dated before anyone could see the own text: an upload that crossed it,
    // or a file restored with a date of its own (a backup, `cp -p`, an
    // archive), earlier or later than the own text's. Its date does not tell
    // which; one made from the own text only costs a copy kept beside it.
    return false;
}

bool FSWorker::crossedOwnUpload(FSSyncRecord& incoming, const SentVersion& sent, const std::string& localPath)
{
    if (incoming.getModified() / TICKS_PER_SECOND >= sent.confirmed / TICKS_PER_SECOND)
        return false;
    const LocalFileState local = LocalFileState::of(localPath);
    if (!local.exists || local.folder || local.size != sent.version.size)
        return false;
    if (sent.version.digest.known())
        return Util::ContentDigest::ofFile(localPath, false).against(sent.version.digest) ==
               Util::ContentDigest::Verdict::Same;
    return sameSecond(local.modified, sent.version.modified);
}

bool FSWorker::removedOwnVersion(FSSyncRecord& removed, FSSyncRecord& own, VersionMatch::Verdict byBytes)
{
    // A removal carries the size and time of the version it removed: one
    // that nothing tells from the own text is taken for it. One whose bytes,
    // moved elsewhere, are others is the own text's only when it was made
    // from it.
    if (VersionMatch::compare(KnownVersion::ofRecord(removed), KnownVersion::ofRecord(own)) !=
        VersionMatch::Verdict::Differs)
        return byBytes != VersionMatch::Verdict::Differs || followsOwnVersion(removed, own, byBytes);
    return followsOwnVersion(removed, own);
}

VersionMatch::Verdict FSWorker::cachedAgainstLocal(FSSyncRecord& record, const std::string& localPath,
                                                   const LocalFileState& local)
{
    if (!downloadedToCache(record))
        return VersionMatch::Verdict::CannotTell;
    // The bytes alone: the local file's time is its own.
    KnownVersion cached;
    cached.size = record.getSize();
    cached.file = cacheFolder() + "/" + record.getLocalFullPath();
    KnownVersion here;
    here.size = local.size;
    here.file = localPath;
    return VersionMatch::compare(cached, here);
}

VersionMatch::Verdict FSWorker::movedVersionAgainstLocal(FSSyncRecord& removed, const std::string& localPath,
                                                         const LocalFileState& local)
{
    // A removal of a tree of own texts asks for each file: one look-up each.
    if (!m_arrivalsIndexed)
    {
        for (const auto& entry : m_deltaList)
        {
            FSSyncRecord* arrived = dynamic_cast<FSSyncRecord*>(entry.get());
            if (arrived && arrived->deleted != 1 && arrived->getType() == 1)
                m_arrivals.emplace(std::make_pair(arrived->getSize(), arrived->getModified() / TICKS_PER_SECOND),
                                   arrived);
        }
        m_arrivalsIndexed = true;
    }
    VersionMatch::Verdict verdict = VersionMatch::Verdict::CannotTell;
    const auto found =
        m_arrivals.equal_range(std::make_pair(removed.getSize(), removed.getModified() / TICKS_PER_SECOND));
    for (auto it = found.first; it != found.second; ++it)
    {
        const VersionMatch::Verdict bytes = cachedAgainstLocal(*it->second, localPath, local);
        if (bytes == VersionMatch::Verdict::Same)
            return bytes;
        if (bytes == VersionMatch::Verdict::Differs)
            verdict = bytes;
    }
    return verdict;
}

Poco::Int64 FSWorker::ownTextSince(const FSSyncRecordPtr& stored, const std::string& localPath,
                                   const LocalFileState& local)
{
    // A change not yet sent (or a file never synced) is the client's own text
    // from now on, by the clock of file times as for a confirmed upload.
    if (!stored || stored->deleted == 1 || !unchangedSinceSync(localPath, local, *stored))
        return m_services.fileClock->now().utcTime();
    return stored->sentAt();
}

void FSWorker::setUploadBase(ActiveThreadContext& job, FSSyncRecord& record)
{
    job.compareWithServer = false;
    job.baseKnown = false;
    if (inRenamedList(record.getFullPath()))
        return;
    // The scan made the record new, stamped once: no row of it is stored.
    const bool added = record.createVersion == record.updateVersion && record.createPeer == record.updatePeer;
    const FSSyncRecordPtr stored = added ? FSSyncRecordPtr() : m_syncDB->getFSSyncRecordByID(record.id);
    if (stored && stored->getType() == 1)
    {
        job.baseKnown = true;
        job.baseSize = stored->getSize();
        job.baseModified = stored->getModified();
        job.baseLocalNs = stored->getLocalModNs();
        // A placement of a version the file no longer has (removed since).
        job.basePlacedAt = stored->deleted == 1 ? FSSyncRecord::NO_LOCAL_TIME : stored->placedAt();
    }
    else
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
        if (m_uploadedList.count(job.remotePath) != 0)
            return;
    }
    job.compareWithServer = true;
}

Poco::Int64 FSWorker::uploadDate(const ActiveThreadContext& job, Poco::Int64 modified, Poco::Int64 modifiedNs,
                                 Poco::Int64 now)
{
    if (!job.baseKnown)
        return modified;
    const Poco::Int64 baseSecond = job.baseModified / TICKS_PER_SECOND;
    const Poco::Int64 nowSecond = now / TICKS_PER_SECOND * TICKS_PER_SECOND;
    // No earlier than the moment it goes up either: the client whose version
    // it replaces holds that version as its own since its upload, and takes
    // only a version saved after that for one made from it.
    if (modified / TICKS_PER_SECOND < baseSecond)
        return std::max((baseSecond + 1) * TICKS_PER_SECOND, nowSecond);
    // Saved before the client took the version it replaces in: the user kept
    // this text over that version (a conflict settled by removing the copy),
    // having seen it; dated by its own time it would pass, at the client that
    // made that version, for one that crossed it.
    if (job.baseLocalNs != FSSyncRecord::NO_LOCAL_TIME && modifiedNs < job.baseLocalNs)
        return std::max(modified, nowSecond);
    return modified;
}

bool FSWorker::serverStillHasBase(ActiveThreadContext& job, std::string& seen)
{
    if (!job.compareWithServer || !job.connector)
        return true;
    const std::string serverPath = lookedAt(job);
    RecordPtr entry;
    const Quellstor::QSConnector::ItemState state = job.connector->lookUpItem(serverPath, entry);
    // Nothing there to replace, or no answer: the upload goes as before.
    if (state != Quellstor::QSConnector::ItemState::Found || !entry || field(entry, "type") == "dir")
        return true;
    Poco::Int64 size = 0;
    Poco::Int64 seconds = 0;
    const std::string epoch = field(entry, Quellstor::MODIFIED_EPOCH_KEY);
    const std::string path = field(entry, Quellstor::PATH_KEY);
    if (!Poco::NumberParser::tryParse64(field(entry, Quellstor::FULL_SIZE_KEY), size, ',') ||
        !Poco::NumberParser::tryParse64(epoch, seconds, ','))
        return true;
    if (size < 0 || seconds < 0 || (!path.empty() && !samePath(path, serverPath)))
    {
        syncLog().information("The server's answer about " + serverPath + " describes no version a file can have (" +
                              std::to_string(size) + " bytes, " + epoch + " s since 1970" +
                              (path.empty() || samePath(path, serverPath) ? std::string() : ", the path " + path) +
                              "): it is sent as when the server answers nothing usable");
        return true;
    }
    const Poco::Int64 modified = AttributeManager::getUTCTimeStampFromEpochStr(epoch).utcTime();
    // Even a version of the size and second of the file sent may be another
    // machine's save: only the one the client had counts.
    KnownVersion server;
    server.size = size;
    server.modified = modified;
    // The version this client's upload made of other bytes than it sent is
    // nobody's text: the file goes over it (also where the question of its
    // checksum fails, as any failed question). Another of its size and
    // second, which only its bytes tell, is another machine's save.
    if (m_mixes.mayBe(serverPath, size, modified))
    {
        if (againstOwnMix(*job.connector, serverPath, server) != VersionMatch::Verdict::Differs)
            return true;
        seen = describe(size, modified) + ", of other bytes than the version this client's upload made there";
        return false;
    }
    KnownVersion base;
    base.size = job.baseSize;
    base.modified = job.baseModified;
    if (job.baseKnown && VersionMatch::compare(server, base) != VersionMatch::Verdict::Differs)
        return true;
    seen = describe(size, modified);
    return false;
}

void FSWorker::serverChangedBeforeUpload(ActiveThreadContext& job, const std::string& seen)
{
    HeldUploads::Hold hold;
    hold.id = job.record.id;
    hold.baseKnown = job.baseKnown;
    hold.baseSize = job.baseSize;
    hold.baseModified = job.baseModified;
    hold.seen = seen;
    const HeldUploads::Telling telling = m_heldUploads.kept(lookedAt(job), hold);
    const std::string had =
        job.baseKnown ? "the one this client last had (" + describe(job.baseSize, job.baseModified) + ")"
                      : "none, as this client last saw it";
    const std::string line = "Not sent: the server's version of " + job.record.getLocalFullPath() + " (" + seen +
                             ") is another than " + had +
                             "; it comes down first, and this file stays with the server's version beside it as a "
                             "conflict copy";
    // Said at every cycle while it waits; once the user was told why, only
    // for whoever follows it closely.
    if (telling == HeldUploads::Telling::Already)
        syncLog().debug(line);
    else
        syncLog().information(line);
    if (telling == HeldUploads::Telling::Now)
    {
        syncLog().warning("The change to " + job.record.getLocalFullPath() +
                          " waits, and the user is told: the server's answers about it disagree; the version they "
                          "name (" + seen + ") came with none of the server's changes, also after it was asked to "
                          "send the file's record again. The file stays as it is here and goes up once the answers "
                          "agree; until then this is logged at debug level only");
        uiPostEvent(ANSWERS_DISAGREE_EVENT, job.record.getLocalFullPath(), 0, false);
    }
    job.result = "The server's version changed since the last sync";
    ++m_serverChangedBeforeUpload;
    // Given way: a mix this client's upload made there is no longer the
    // server's version.
    m_mixes.ended(lookedAt(job));
    // Looked for again by a scan, should the server's version not come down.
    requestRescanAfterUploadFailure();
    job.success = true;
}

void FSWorker::uploadNoLongerHeld(ActiveThreadContext& job)
{
    m_heldUploads.sent(lookedAt(job));
}

bool FSWorker::resentHeldVersion(FSSyncRecord& record)
{
    HeldUploads::Hold held;
    if (!m_heldUploads.rechecked(FSSyncDB::convertToLinuxPath(record.getFullPath()), held) || !held.baseKnown ||
        record.getSize() != held.baseSize || !sameSecond(record.getModified(), held.baseModified))
        return false;
    const FSSyncRecordPtr stored = liveRecord(record.getFullPath());
    if (!stored || stored->getType() != 1 || stored->getSize() != held.baseSize ||
        !sameSecond(stored->getModified(), held.baseModified))
        return false;
    // The local file stays a change not yet sent over this version: the
    // record keeps what the client knew of the file when it last synced it.
    record.setFileModTime(stored->getFileModTime());
    record.setLocalModNs(stored->getLocalModNs());
    record.setFileCRC(stored->getFileCRC());
    record.setSentAt(stored->sentAt());
    return true;
}

void FSWorker::recheckHeldUploads()
{
    // The version a file was held over is the one the client still holds
    // unless another one came down (or the file went) in the pass.
    const auto anotherVersion = [this](const HeldUploads::Hold& held) {
        const FSSyncRecordPtr stored = m_syncDB->getFSSyncRecordByID(held.id);
        const bool file = stored && stored->deleted != 1 && stored->getType() == 1;
        if (!held.baseKnown)
            return file;
        return !file || stored->getSize() != held.baseSize || !sameSecond(stored->getModified(), held.baseModified);
    };
    for (const std::string& path : m_heldUploads.passEnded(anotherVersion))
    {
        if (m_stop)
            return;
        syncLog().information("The server's version of " + path +
                              " that held back its upload came with none of its changes; the server is asked to "
                              "send its record again");
        doRecheckRecord(path);
    }
}

} // namespace Sync
} // namespace Varmel
