#include "server/TransferEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/MultipartUpload.h"
#include "server/RecordFields.h"
#include "server/ServerFile.h"
#include "server/ServerState.h"
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <vector>

namespace FerryTest {

namespace {
// A single "bytes=" range against a file of size bytes: from/to inclusive.
// Returns 0 for no usable range (send everything), 1 for a range, -1 for one
// that cannot be satisfied.
int parseRange(const std::string& header, long long size, long long& from, long long& to)
{
    if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos) return 0;
    std::string range = header.substr(6);
    std::size_t dash = range.find('-');
    if (dash == std::string::npos) return 0;
    std::string first = range.substr(0, dash), last = range.substr(dash + 1);
    Poco::Int64 a = 0, b = 0;
    if (first.empty())
    {
        if (!Poco::NumberParser::tryParse64(last, b) || b <= 0) return 0;
        from = size > b ? size - b : 0;
        to = size - 1;
        return size > 0 ? 1 : -1;
    }
    if (!Poco::NumberParser::tryParse64(first, a) || a < 0) return 0;
    if (!last.empty() && (!Poco::NumberParser::tryParse64(last, b) || b < a)) return 0;
    if (a >= size) return -1;
    from = a;
    to = last.empty() || b >= size ? size - 1 : b;
    return 1;
}

// The start of the names of the files that an installation's uploads of
// name into a folder gather their pieces in (uploads names the folder).
std::string clientPieces(const std::string& uploads, const std::string& name, const std::string& client)
{
    return uploads + "-" + ServerPathMap::md5Uuid(name) + "-" + ServerPathMap::md5Uuid(client) + "-";
}

// The file the pieces of an upload gather in: by folder and name alone, or
// per session, named after the installation that opened it so that its
// abandoned uploads can be found.
std::string piecesFile(const std::string& uploads, const std::string& name, bool byName, const std::string& client,
                       const std::string& session)
{
    if (byName) return uploads + "-" + ServerPathMap::md5Uuid(name);
    return clientPieces(uploads, name, client) + ServerPathMap::md5Uuid(session);
}

// An installation sends a file once at a time: when it starts an upload of a
// file anew, the pieces its earlier sessions left of it (an upload cut by a
// stop, then sent again after a new login) are abandoned.
void dropAbandonedPieces(const std::string& uploads, const std::string& name, const std::string& client,
                         const std::string& own)
{
    const Poco::Path ownPath(own);
    const std::string prefix = Poco::Path(clientPieces(uploads, name, client)).getFileName();
    std::vector<std::string> abandoned;
    for (Poco::DirectoryIterator it(ownPath.parent()), end; it != end; ++it)
        if (it.name().compare(0, prefix.size(), prefix) == 0 && it.name() != ownPath.getFileName())
            abandoned.push_back(it.path().toString());
    for (const std::string& path : abandoned)
    {
        try
        {
            Poco::File(path).remove();
        }
        catch (const Poco::Exception&)
        {
            // Gone already: its own session finished or dropped it.
        }
    }
}
} // namespace

void TransferEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/core/downloadfile", [this](Exchange& ex) { download(ex); });
    registry.addPrefix("/dl/", [this](Exchange& ex) { redirected(ex); }, false);
    registry.add("/upload", [this](Exchange& ex) { upload(ex); });
}

void TransferEndpoints::download(Exchange& ex)
{
    const std::string filePath = ex.query().get("filepath");
    const std::string fileName = ex.query().get("filename");
    std::string disk;
    {
        auto lock = m_state.lock();
        Account& account = *m_state.account(ex.accountName());
        std::string norm;
        const TreeItem* item = ServerPathMap::normalize(ServerPathMap::join(filePath, fileName), norm)
                                   ? account.tree->find(norm)
                                   : nullptr;
        // The sync worker names the file itself in "filepath" and repeats its
        // name in "filename"; other callers name the folder.
        if ((!item || item->folder) && ServerPathMap::normalize(filePath, norm) &&
            ServerPathMap::nameOf(norm) == fileName)
            item = account.tree->find(norm);
        if (!item || item->folder)
        {
            ex.sendText(404, "File not found");
            return;
        }
        if (!account.permissionFor(norm).read)
        {
            ex.sendText(403, "Access to this file is forbidden");
            return;
        }
        if (m_state.redirectDownloads && ex.query().get("redirect") == "1")
        {
            std::string token = m_state.newToken();
            m_state.redirectTokens[token] = {account.name, norm};
            ex.setHeader("Location", (m_state.redirectBase.empty() ? ex.baseUrl() : m_state.redirectBase) + "/dl/" + token);
            ex.sendText(302, std::string());
            return;
        }
        disk = account.tree->diskPath(norm);
    }
    sendFile(ex, disk);
}

void TransferEndpoints::redirected(Exchange& ex)
{
    std::string token = ex.path().substr(4);
    std::string disk;
    {
        auto lock = m_state.lock();
        auto found = m_state.redirectTokens.find(token);
        Account* account = found == m_state.redirectTokens.end() ? nullptr : m_state.account(found->second.first);
        const TreeItem* item = account ? account->tree->find(found->second.second) : nullptr;
        if (!item || item->folder)
        {
            ex.sendText(404, "File not found");
            return;
        }
        disk = account->tree->diskPath(item->path);
    }
    sendFile(ex, disk);
}

void TransferEndpoints::sendFile(Exchange& ex, const std::string& diskPath)
{
    ServerFile file;
    if (!file.open(diskPath, ServerFile::Mode::Read))
    {
        ex.sendText(404, "File not found");
        return;
    }
    long long size = file.size();
    long long from = 0, to = size - 1;
    int range = parseRange(ex.header("Range"), size, from, to);
    if (range < 0)
    {
        ex.setHeader("Content-Range", "bytes */" + std::to_string(size));
        ex.sendText(416, std::string());
        return;
    }
    ex.setHeader("Accept-Ranges", "bytes");
    if (range > 0)
        ex.setHeader("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
    long long length = size > 0 ? to - from + 1 : 0;
    ex.beginBody(range > 0 ? 206 : 200, length, "application/octet-stream");
    std::vector<char> buffer(ServerFile::BLOCK);
    long long offset = from;
    while (length > 0)
    {
        long got = file.read(buffer.data(), static_cast<std::size_t>(std::min<long long>(length, buffer.size())), offset);
        if (got <= 0) throw Exchange::ConnectionCut();  // the file shrank: the promised length cannot be kept
        ex.writeBody(buffer.data(), static_cast<std::size_t>(got));
        offset += got;
        length -= got;
    }
}

void TransferEndpoints::refuseUpload(Exchange& ex, const std::string& reason)
{
    // Never "OK" nor "Succeeded" in a refusal: the client takes either for success.
    ex.sendCommand("0", "Upload failed: " + reason);
}

void TransferEndpoints::upload(Exchange& ex)
{
    const FormFields& query = ex.query();
    std::string boundary = MultipartUpload::boundaryOf(ex.header("Content-Type"));
    if (boundary.empty())
    {
        refuseUpload(ex, "no multipart boundary");
        return;
    }
    std::string folder;
    std::string uploads;
    bool byName = false;
    std::string client;
    {
        auto lock = m_state.lock();
        byName = m_state.pieceGathering == ServerState::PieceGathering::ByName;
        client = m_state.sessionClient(ex.sessionToken());
        Account& account = *m_state.account(ex.accountName());
        if (!ServerPathMap::normalize(query.get("path"), folder) || !account.tree->isFolder(folder))
        {
            refuseUpload(ex, "target folder not found");
            return;
        }
        if (!account.permissionFor(folder).write)
        {
            refuseUpload(ex, "access denied");
            return;
        }
        uploads = account.tree->uploadPath(account.name + "\n" + folder);
    }
    MultipartUpload body(ex, boundary);
    std::string name;
    if (!body.nextFilePart(name) || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    {
        refuseUpload(ex, "no usable file part");
        return;
    }
    bool chunked = query.has("offset");
    bool complete = !chunked || query.get("complete") == "1";
    Poco::Int64 offset = 0;
    if (chunked && !Poco::NumberParser::tryParse64(query.get("offset"), offset))
    {
        refuseUpload(ex, "bad offset");
        return;
    }
    // A whole upload gets a file of its own. The pieces of a chunked one
    // gather per session, so that two devices sending one file at once never
    // mix their pieces, or, on a server set so, by folder and name: a piece
    // at offset 0 from any session starts the file anew, and the other
    // session's next piece meets an offset it did not expect.
    std::string temp = chunked ? piecesFile(uploads, name, byName, client, ex.sessionToken())
                               : uploads + "-" + ServerPathMap::md5Uuid(name + "\n" + m_state.newToken());
    std::unique_lock<std::mutex> gathering;
    if (chunked && byName)
        gathering = std::unique_lock<std::mutex>(m_byNameMutex);
    else if (chunked && offset == 0 && !client.empty())
        dropAbandonedPieces(uploads, name, client, temp);
    // No answer leaves with the pieces locked: a test may hold it.
    const auto refuse = [&](const std::string& reason) {
        if (gathering.owns_lock())
            gathering.unlock();
        refuseUpload(ex, reason);
    };
    ServerFile out;
    if (offset == 0)
        out.open(temp, ServerFile::Mode::Truncate);
    else if (out.open(temp, ServerFile::Mode::Append) && out.size() != offset)
    {
        refuse("unexpected offset " + std::to_string(offset) + " (" + std::to_string(out.size()) +
               " bytes received)");
        return;
    }
    if (!out.isOpen())
    {
        refuse(offset == 0 ? "cannot store the file" : "no earlier pieces");
        return;
    }
    long long bytes = 0;
    if (!body.copyData(out, bytes) || !out.close())
    {
        Poco::File(temp).remove();
        refuse("the body ended before its boundary");
        return;
    }
    if (gathering.owns_lock())
        gathering.unlock();
    // A late store waits here, with the request's data received: an upload
    // that arrived first may land after one that arrived later, and a piece
    // held keeps its upload from going on.
    ex.beforeStore();
    if (!complete)
    {
        ex.sendCommand("1", "Piece received. Upload Succeeded");
        return;
    }
    // Pieces gathered by name are stored under their lock: another session's
    // piece at offset 0 may have started the file anew meanwhile, and one
    // that came now would write into the file as it becomes the server's
    // version, leaving it other bytes than its record's size says. What is
    // stored is what was gathered by then.
    if (chunked && byName)
        gathering = std::unique_lock<std::mutex>(m_byNameMutex);
    Poco::Int64 expected = -1;
    long long total = Poco::File(temp).getSize();
    std::string err;
    bool done = false;
    if (query.has("filesize") && Poco::NumberParser::tryParse64(query.get("filesize"), expected) && expected != total)
        err = "size " + std::to_string(total) + " differs from the announced " + std::to_string(expected);
    else
    {
        auto lock = m_state.lock();
        Account& account = *m_state.account(ex.accountName());
        long long modified = RecordFields::parseTime(query.get("date"), m_state.versions().nowSeconds());
        done = account.tree->commitFile(ServerPathMap::join(folder, name), temp, modified,
                                        query.get("overwrite") == "1", err);
    }
    if (!done)
    {
        Poco::File(temp).remove();
        refuse(err);
        return;
    }
    if (gathering.owns_lock())
        gathering.unlock();
    ex.sendCommand("1", "Upload Succeeded");
}

} // namespace FerryTest
