// What the server's checksum tells of a version whose bytes this client may
// already have, where its size and second cannot tell: the echo of the
// client's own upload (two saves of one size in one second cross on the
// server), and a local file that has the size and the time the client gives
// the version it places (a file moved or copied there, or the last sync's
// version under a new stamp); and the version this client's upload made of
// other bytes than it sent, nobody's text, which never comes down (see
// MixedVersions). The question goes on the job's connector,
// from the download step's transfer pool, before any download of the file;
// the file comes down only when it is needed.
#include "worker/FSWorker.h"

#include <Poco/Logger.h>
#include "scan/AttributeManager.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/LocalFileState.h"

namespace Varmel {
namespace Sync {

namespace {

using Verdict = VersionMatch::Verdict;

std::string described(FSSyncRecord& record)
{
    return std::to_string(record.getSize()) + " bytes of " +
           AttributeManager::getUTCTimeStrFromUTCTimestamp(record.getModified()) + " UTC";
}

} // namespace

bool FSWorker::serverHoldsOtherBytes(ActiveThreadContext& job)
{
    switch (job.askFirst)
    {
    case ActiveThreadContext::AskFirst::Sent:
        return serverHoldsOtherThanSent(job);
    case ActiveThreadContext::AskFirst::Mix:
        return serverHoldsOtherThanOwnMix(job);
    case ActiveThreadContext::AskFirst::No:
    case ActiveThreadContext::AskFirst::Here:
        break;
    }
    return serverHoldsOtherThanHere(job);
}

KnownVersion FSWorker::askedOfServer(ActiveThreadContext& job, std::string& answer)
{
    KnownVersion server = KnownVersion::ofRecord(job.record);
    if (askServerChecksum(*job.connector, job.remotePath, job.record.getSize(), answer) == ChecksumAnswer::Given)
        server.serverChecksum = answer;
    return server;
}

bool FSWorker::serverHoldsOtherThanSent(ActiveThreadContext& job)
{
    std::string checksum;
    const KnownVersion server = askedOfServer(job, checksum);
    Verdict verdict = Verdict::CannotTell;
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_uploadedListMutex);
        const auto sent = m_sentVersions.find(job.remotePath);
        if (sent == m_sentVersions.end())
            return false;
        sent->second.server = std::make_shared<const KnownVersion>(server);
        verdict = sent->second.whole().against(job.record);
    }
    // Only the server's checksum names the bytes of a version of the size
    // and second of the one sent: one that matched them reckons as the client.
    if (verdict == Verdict::Same)
        m_serverChecksum.matched(checksum);
    if (verdict == Verdict::Differs)
    {
        syncLog().information("FS The server's version of " + job.record.getLocalFullPath() + " (" +
                              described(job.record) +
                              ") is another than the one this client sent, of the same size and second: its "
                              "checksum names other bytes; it comes down as a change made after the upload");
        return true;
    }
    if (verdict == Verdict::CannotTell)
        syncLog().debug("FS The server's checksum of " + job.remotePath + " (" + described(job.record) +
                        ", answer \"" + checksum + "\") does not tell it from the version this client sent: "
                        "taken for it");
    else
        syncLog().debug("FS The server's checksum of " + job.remotePath + " (" + described(job.record) +
                        ") names the bytes this client sent: its own upload, not downloaded");
    return false;
}

bool FSWorker::serverHoldsOtherThanHere(ActiveThreadContext& job)
{
    std::string checksum;
    const KnownVersion server = askedOfServer(job, checksum);
    const Verdict verdict =
        VersionMatch::compare(KnownVersion::onDisk(job.localCopy, LocalFileState::of(job.localCopy)), server);
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_askedHereMutex);
        m_askedHere[job.remotePath] = AskedHere{server, verdict};
    }
    const std::string& relative = job.record.getLocalFullPath();
    switch (verdict)
    {
    case Verdict::Same:
        m_serverChecksum.matched(checksum);
        syncLog().debug("FS The local file " + relative + " holds the server's version (" + described(job.record) +
                        "), as its checksum tells: not downloaded");
        return false;
    case Verdict::Differs:
        syncLog().information("FS The local file " + relative + " has the size and time of the server's version (" +
                              described(job.record) + ") but other bytes, as its checksum tells: the server's "
                              "version comes down");
        break;
    case Verdict::CannotTell:
        syncLog().debug("FS The server's checksum of " + job.remotePath + " (answer \"" + checksum +
                        "\") does not tell whether the local file holds its version: it comes down to be compared");
        break;
    }
    return true;
}

bool FSWorker::serverHoldsOtherThanOwnMix(ActiveThreadContext& job)
{
    const std::string& relative = job.record.getLocalFullPath();
    switch (againstOwnMix(*job.connector, job.remotePath, KnownVersion::ofRecord(job.record)))
    {
    case Verdict::Same:
        syncLog().debug("FS The server's checksum of " + job.remotePath + " (" + described(job.record) +
                        ") names the version this client's upload made of other bytes than it sent: not downloaded");
        return false;
    case Verdict::Differs:
        syncLog().information("FS The server's version of " + relative + " (" + described(job.record) +
                              ") has the size and second of the one this client's upload made of other bytes than "
                              "it sent, but other bytes, as its checksum tells: another machine's save, it comes "
                              "down");
        break;
    case Verdict::CannotTell:
        syncLog().debug("FS The server's checksum of " + job.remotePath + " (" + described(job.record) +
                        ") does not tell whether it is the version this client's upload made of other bytes than "
                        "it sent: it comes down as any other version");
        break;
    }
    return true;
}

VersionMatch::Verdict FSWorker::askedHere(FSSyncRecord& record)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_askedHereMutex);
    const auto asked = m_askedHere.find(FSSyncDB::convertToLinuxPath(record.getFullPath()));
    if (asked == m_askedHere.end() || !asked->second.server.sameStamp(record))
        return Verdict::CannotTell;
    return asked->second.verdict;
}

} // namespace Sync
} // namespace Varmel
