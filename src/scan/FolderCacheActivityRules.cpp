// The skip rules applied to every entry of a folder, and the comparison of the
// files that pass them with their records.
#include "scan/FolderCacheActivity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include "core/Util.h"
#include "scan/AttributeManager.h"
#include "scan/FSUtil.h"
#include "scan/LeftOutItems.h"
#include "scan/ScanErrorCodes.h"
#include "store/CloudPath.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

// Whether a file this program opened for writing is writable in the sense
// of access(2), which asks with the real ids instead of the effective ones.
bool writableByOpen()
{
    static const bool same = ::getuid() == ::geteuid() && ::getgid() == ::getegid();
    return same;
}

// Documents and pictures that editors keep open are compared even while open.
const std::set<std::string>& inUseExemptions()
{
    static const std::set<std::string> extensions = {"doc", "docx", "dotx", "docm", "dot", "dotm", "txt", "xls",
        "xlsx", "xlsb", "xlsm", "xlt", "ppt", "pptx", "potm", "potx", "pps", "ppsm", "ppsx", "pptm", "pdf", "bmp",
        "jpg", "jpeg", "png", "gif", "jfif", "tif", "tiff"};
    return extensions;
}

// The rule of the name tests the tree snapshot makes already, or nothing.
std::string badCharacters(const std::string& name)
{
    if (name == ".cache")
        return LeftOutRule::CACHE_NAME;
    if (!name.empty() && name[0] == '~')
        return LeftOutRule::LEADING_TILDE;
    const std::string::size_type bad = name.find_first_of("<>:?*\"/\\|\r\n");
    return bad == std::string::npos ? std::string() : LeftOutRule::badCharacter(name[bad]);
}

// The first of the parts that the name holds, or nullptr.
const char* heldPart(const std::string& name, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (name.find(part) != std::string::npos)
            return part;
    return nullptr;
}

bool isAscii(const std::string& name)
{
    for (unsigned char c : name)
        if (c >= 0x80)
            return false;
    return true;
}

Poco::Int64 utcTime(const Poco::Timestamp& time)
{
    return time.utcTime();
}

} // namespace

void FolderCacheActivity::addSkipEntry(const Quellstor::ErrorInfo& code, const std::string& path,
    const std::string& detail)
{
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeSkippedLocal,
        code.getCode() + " " + detail, path, "Local File"));
    m_syncDB->activityAdd(entry);
}

void FolderCacheActivity::countIgnored(Poco::Int64 size)
{
    ++m_ignoredCount;
    m_ignoredSize += static_cast<Poco::UInt64>(size > 0 ? size : 0);
}

void FolderCacheActivity::leftOut(const std::string& localPath, const std::string& rule)
{
    m_leftOut.emplace(localPath, rule);
}

void FolderCacheActivity::processChildren(DataSync::DataSyncStore& store, boost::shared_ptr<FSChildren>& children,
    FolderData& folder)
{
    Poco::Logger& log = m_log;
    const std::string badChars = SkipFileBadCharsErrorCode().getCode();
    // The server parent depends on the folder alone.
    const std::string serverParent = CloudPath::translateToRemotePath(m_profile, folder.localFullPath,
        m_networkFolderName, m_teamFolderName, m_teamFolderAccount, false);
    // Filled anew for every entry, without allocating once they are long enough.
    FSEntry entry;
    std::string localPath;
    std::string diskPath;
    const FSChildList& entries = children->children;
    ScanRecordIndex::Folder records = m_index.folder(folder.localFullPath);
    for (const auto& dropped : children->leftOut)
        leftOut(folder.localFullPath + "/" + dropped.first, dropped.second);
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        entries.entry(index).expandInto(entry);
        const std::string& name = entry.name;
        if (folder.localFullPath.empty())
            localPath = name;
        else
            localPath.assign(folder.localFullPath).append(1, '/').append(name);
        diskPath.assign(folder.absolutePath).append(1, '/').append(entry.diskName.empty() ? name : entry.diskName);
        const bool isFile = entry.type == FSTypeFile;

        if (stopped())
        {
            log.trace("FC: Quitting FolderCacheActivity::processChildren ");
            return;
        }
        if (entry.error)
        {
            log.trace("FCA: Skipping File with Exception Processing: " + localPath);
            // A failed entry marked as a link is one that leads nowhere.
            leftOut(localPath, entry.isLink ? LeftOutRule::DEAD_LINK : LeftOutRule::UNREADABLE);
            countIgnored(0);
            continue;
        }
        std::string rule = badCharacters(name);
        if (!rule.empty())
        {
            log.trace(badChars + " FCA: Skipping files with invalid chars: " + localPath);
            leftOut(localPath, rule);
            addSkipEntry(SkipFileBadCharsErrorCode(), localPath);
            countIgnored(entry.size);
            continue;
        }
        if (m_disableDotDot == "1" && name.find("..") != std::string::npos)
        {
            log.trace("FCA: Ignore with Bad Chars: " + localPath);
            leftOut(localPath, LeftOutRule::DOT_DOT);
            addSkipEntry(SkipFileBadCharsErrorCode(), localPath);
            countIgnored(entry.size);
            continue;
        }
        if (m_skipPattern && foundIn(*m_skipPattern, name))
        {
            SkipFileRegexErrorCode code;
            log.trace(code.getCode() + " FCA: Skipping Matched SKIP Regex: " + localPath);
            leftOut(localPath, LeftOutRule::skipRegex(m_skipRegex));
            addSkipEntry(code, localPath, m_skipRegex);
            countIgnored(entry.size);
            continue;
        }
        bool control = false;
        bool ascii = true;
        for (unsigned char c : name)
        {
            if (c >= 0x80)
                ascii = false;
            else if ((c < 0x20 || c == 0x7f) && !(c >= '\t' && c <= '\r'))
                control = true;
        }
        if (!ascii && !control)
            control = foundIn(*m_controlPattern, name);
        if (control)
        {
            log.trace(badChars + " FCA: Skipping files with invalid chars: " + localPath);
            leftOut(localPath, LeftOutRule::CONTROL_CHARACTER);
            addSkipEntry(SkipFileBadCharsErrorCode(), localPath);
            countIgnored(entry.size);
            continue;
        }

        try
        {
            if (isFile)
            {
                // Temporary files, conflict copies and the program's own files.
                const char* part = heldPart(name, {"varmel.db", ".tmp", "Conflict_", "sync.ico"});
                if (part || !Util::isAllowedFile(name))
                {
                    // The line names the rule: these names hold no bad character.
                    rule = LeftOutRule::ownOrTemporaryFile(part);
                    log.trace("FCA: Skipping " + localPath + " (" + rule + ")");
                    leftOut(localPath, rule);
                    addSkipEntry(SkipFileBadCharsErrorCode(), localPath);
                    countIgnored(entry.size);
                    continue;
                }
                part = heldPart(name, {".lnk", "Thumbs.db", "thumbs.db", "desktop.ini", "Desktop.ini"});
                if (part)
                {
                    if (!m_allowedFiles.count(entry.extension))
                    {
                        rule = LeftOutRule::desktopFile(part);
                        if (!heldPart(name, {"Thumbs.db", "thumbs.db"}))
                        {
                            log.trace("FCA: Skipping " + localPath + " (" + rule + ")");
                            addSkipEntry(SkipFileBadCharsErrorCode(), localPath);
                        }
                        leftOut(localPath, rule);
                        countIgnored(entry.size);
                        continue;
                    }
                }
                else if (name.find(".DS_Store") != std::string::npos)
                {
                    leftOut(localPath, LeftOutRule::namePart(".DS_Store", "a desktop's own file"));
                    countIgnored(entry.size);
                    continue;
                }
                bool banned = false;
                for (const std::string& extension : m_bannedExtensions)
                    banned = banned || entry.extension == extension;
                if (banned)
                {
                    SkipInvalidExtensionErrorCode code;
                    log.trace(code.getCode() + " FCA: Ignore File with banned extension: " + localPath);
                    leftOut(localPath, LeftOutRule::bannedExtension(m_uploadRestrictions));
                    addSkipEntry(code, localPath, m_uploadRestrictions);
                    countIgnored(entry.size);
                    continue;
                }
                if (!m_restrictedNames.empty() && m_restrictedNames.count(name))
                {
                    SkipRestrictedFilenameErrorCode code;
                    log.trace(code.getCode() + " FCA: Ignore File restricted by the server: " + localPath);
                    leftOut(localPath, LeftOutRule::RESTRICTED_NAME);
                    addSkipEntry(code, localPath, m_restrictedFilenames);
                    countIgnored(entry.size);
                    continue;
                }
            }
            if (diskPath.size() > m_syncRoot.size() + 3500)
            {
                log.trace("FCA: Ignore Path Too Long for Server: " + localPath);
                leftOut(localPath, LeftOutRule::PATH_TOO_LONG);
                addSkipEntry(SkipFileBadCharsErrorCode(), localPath);
                countIgnored(entry.size);
                continue;
            }

            if (!isFile && entry.isLink)
            {
                // The walk never enters it. A record of a folder that was
                // here before the link stays as it is: the server's copy is
                // neither deleted nor sent again through the link.
                log.trace("FCA: Ignoring invalid file: " + localPath);
                leftOut(localPath, LeftOutRule::LINKED_FOLDER);
                if (entry.hidden)
                    countIgnored(entry.size);
                if (records.find(name))
                {
                    const FSSyncRecordPtr synced = records.find(name).record();
                    if (synced && !synced->deleted && synced->getType() == FSTypeFolder)
                        noteLinkedFolder(localPath);
                }
                continue;
            }
            if (!isFile)
            {
                const ScanRecordIndex::Found found = records.find(name);
                FSSyncRecordPtr record =
                    found && (!found.knownLive() || !found.isFolder()) ? found.record() : FSSyncRecordPtr();
                if (record && !record->deleted && record->getType() == FSTypeFile)
                {
                    log.trace("FCA: A folder took the place of a file: " + localPath);
                    record->setReplacesOtherKind(true);
                }
                if (record && (record->deleted || record->replacesOtherKind()))
                {
                    record->setType(FSTypeFolder);
                    record->setModified(utcTime(entry.modified));
                    record->setSize(entry.size);
                    record->setAttribs("");
                    record->setFriendlyName(m_friendlyName);
                    store.updateRecord(record);
                    m_index.changed(record);
                }
            }
            if (entry.hidden || entry.isLink)
            {
                if (m_allowedFiles.count(entry.extension) || m_allowedFiles.count("*.*"))
                {
                    log.trace("Syncing " + name + " since it is part of allowed file list config : " +
                              m_allowedFileList);
                }
                else
                {
                    log.trace("FCA: Ignoring invalid file: " + localPath);
                    if (entry.hidden)
                    {
                        leftOut(localPath, LeftOutRule::HIDDEN);
                        countIgnored(entry.size);
                    }
                    else
                        leftOut(localPath, LeftOutRule::LINK);
                    continue;
                }
            }
            if (isFile)
                compareFile(store, entry, folder, children, records, localPath, diskPath, serverParent);
        }
        catch (...)
        {
            // The entry changed under the scan (it vanished, most often); its
            // record is left for the deletion check.
        }
    }
}

void FolderCacheActivity::compareFile(DataSync::DataSyncStore& store, const FSEntry& entry, FolderData& folder,
    boost::shared_ptr<FSChildren>& children, ScanRecordIndex::Folder& records, const std::string& localPath,
    const std::string& diskPath, const std::string& serverParent)
{
    Poco::Logger& log = m_log;
    if (serverParent.empty())
    {
        // Below a folder with a server path, an entry's server path is that
        // path, "/" and its name; without one, the entry's own translation
        // only tells which message to give.
        const std::string serverPath = CloudPath::translateToRemotePath(m_profile, localPath, m_networkFolderName,
            m_teamFolderName, m_teamFolderAccount, false);
        if (serverPath.empty())
            log.trace("FCA: Ignore Unused Path: " + localPath);
        else
            log.trace("FCA: Ignore Unused Parent Path: " + folder.localFullPath + " for " + localPath);
        return;
    }
    const Poco::Int64 modified = utcTime(entry.modified);
    const Poco::Int64 modifiedNs = AttributeManager::nanosOf(entry.modified, entry.modifiedSubMicros);
    const Poco::Int64 size = entry.size;
    auto inUseWanted = [this, &entry] {
        return m_skipInUseCheck != "1" && !inUseExemptions().count(Poco::toLower(entry.extension));
    };

    ScanRecordIndex::Found found = records.find(entry.name);
    // A record that spells the name in another Unicode form is this file's
    // record: the disk's spelling may change (a rename to the decomposed
    // form, a copy from another system) without the file becoming another.
    if (!found && !isAscii(entry.name))
        found = m_index.liveChildNamedInNfc(folder.localFullPath, entry.name);
    // The common case, an unchanged file, without reading its record.
    if (!m_contentChecks && found.knownUnchanged(size, modified, modifiedNs))
        return;
    FSSyncRecordPtr record = found.record();
    if (!record)
    {
        boost::optional<std::string> attributes;
        if (inUseWanted() && inUse(diskPath, &attributes, localPath))
            return;
        if (checkIfUTF8PathExists(store, folder.localFullPath, entry.name))
            return;
        const Poco::UUID id = Util::createUUIDFromString(localPath);
        // A new file goes up under the name as the disk spells it.
        const std::string& name = entry.diskName.empty() ? entry.name : entry.diskName;
        FSSyncRecordPtr added(new FSSyncRecord(id, FSTypeFile, name, serverParent,
            serverParent + "/" + name, size, modified, attributesOf(diskPath, attributes),
            m_index.locate(folder.localFullPath).flags(), m_friendlyName, "", folder.localFullPath, localPath));
        // The version found, to the nanosecond: what is sent of it.
        added->setLocalModNs(modifiedNs);
        storedRecordOfNewItem(id);
        store.addNewRecord(added);
        m_index.add(added);
        return;
    }
    const bool replacesFolder = !record->deleted && record->getType() == FSTypeFolder;
    if (replacesFolder)
    {
        // What the folder held went with it.
        log.trace("FCA: A file took the place of a folder: " + localPath);
        deleteFolderRecords(store, record, false);
        record->setReplacesOtherKind(true);
    }
    if (record->deleted || replacesFolder)
    {
        Poco::File file(diskPath);
        record->setType(FSTypeFile);
        record->setModified(modified);
        record->setLocalModNs(modifiedNs);
        record->setSize(size);
        record->setAttribs(AttributeManager::getAttributes(file));
        record->setFriendlyName(m_friendlyName);
        store.updateRecord(record);
        m_index.changed(record);
        return;
    }
    // Without content checks a file of the same size is told by its time,
    // to the nanosecond where the record keeps the time of the last sync so.
    if (record->getSize() == size &&
        (m_contentChecks
                ? AttributeManager::sameFileCRC(m_settings, record->getFileCRC(), record->getFileModTime(),
                      record->getLocalModNs(), diskPath, size, modified, modifiedNs)
                : AttributeManager::sameAsSynced(modified, modifiedNs, record->getModified(),
                      record->getFileModTime(), record->getLocalModNs())))
        return;
    log.trace("FCA: Changed " + localPath + " Size: " + std::to_string(record->getSize()) + " | " +
              std::to_string(size) + " Date: " +
              AttributeManager::getLocalTimeStrFromUTCTimestamp(record->getModified()) + " | " +
              AttributeManager::getLocalTimeStrFromUTCTimestamp(modified));
    if (checkForConflict(diskPath, children))
        return;
    boost::optional<std::string> attributes;
    if (inUseWanted() && inUse(diskPath, &attributes, localPath))
        return;
    record->setModified(modified);
    record->setLocalModNs(modifiedNs);
    record->setSize(size);
    record->setAttribs(attributesOf(diskPath, attributes));
    record->setFriendlyName(m_friendlyName);
    store.updateRecord(record);
    m_index.changed(record);
}

std::string FolderCacheActivity::attributesOf(const std::string& diskPath, const boost::optional<std::string>& known)
{
    if (known)
        return *known;
    Poco::File file(diskPath);
    return AttributeManager::getAttributes(file);
}

bool FolderCacheActivity::inUse(const std::string& diskPath, boost::optional<std::string>* attributes,
    const std::string& localPath)
{
    Poco::Logger& log = m_log;
    // The files of one folder come one after another: the folder is opened
    // once and each file by its name in it.
    const std::string::size_type slash = diskPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : diskPath.substr(0, slash);
    if (folder != m_inUseFolder || m_inUseFolderFd < 0)
    {
        if (m_inUseFolderFd >= 0)
            ::close(m_inUseFolderFd);
        m_inUseFolder = folder;
        m_inUseFolderFd = ::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    const std::string name = slash == std::string::npos ? diskPath : diskPath.substr(slash + 1);
    // Opened for writing only: never created, never truncated; without
    // blocking, so that a named pipe in the tree cannot hang the scan.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = m_inUseFolderFd >= 0 ? ::openat(m_inUseFolderFd, name.c_str(), flags) : ::open(diskPath.c_str(), flags);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return true; // gone since the walk: the next scan's deletion check sees it
        SkipFileInUseErrorCode code;
        log.trace(code.getCode() + " FCA: Ignore file holding exclusive write lock: " + diskPath);
        leftOut(localPath.empty() ? diskPath : localPath, LeftOutRule::IN_USE);
        addSkipEntry(code, diskPath);
        Poco::Int64 size = 0;
        try
        {
            size = static_cast<Poco::Int64>(Poco::File(diskPath).getSize());
        }
        catch (...)
        {
        }
        countIgnored(size);
        return true;
    }
    struct stat status;
    const bool known = ::fstat(fd, &status) == 0;
    ::close(fd);
    if (known && attributes)
        *attributes = AttributeManager::attributesOf(status);
    // Opened for writing, so writable: asked again only where the program
    // runs with other rights than its user's, which is what the question uses.
    if (!(known && writableByOpen()) && ::access(diskPath.c_str(), W_OK) != 0)
    {
        try
        {
            Poco::File(diskPath).setReadOnly(false);
        }
        catch (...)
        {
            SkipFileReadonlyErrorCode code;
            log.trace(code.getCode() + "FCA: Ignore readonly: " + diskPath);
            leftOut(localPath.empty() ? diskPath : localPath, LeftOutRule::READ_ONLY);
            addSkipEntry(code, diskPath);
            countIgnored(0);
            return true;
        }
    }
    return false;
}

bool FolderCacheActivity::checkForConflict(const std::string& diskPath, boost::shared_ptr<FSChildren>& children)
{
    Poco::Logger& log = m_log;
    try
    {
        // The snapshot names its entries in NFC form, whichever form the
        // disk spells this file's name in: so do the copy's name and the
        // file's local path.
        Poco::Path path(diskPath);
        const std::string prefix = nfcForm(path.getBaseName()) + "(Conflict_";
        const std::string extension = nfcForm(path.getExtension());
        const FSChildList& entries = children->children;
        for (std::size_t index = 0; index < entries.size(); ++index)
        {
            // A copy belongs to the file only when it starts with the file's
            // base name: "report(Conflict_" is not a copy of "port". Copies
            // are files: a folder of such a name (one that stood in the way
            // of a server file) syncs like any folder.
            if (entries.entry(index).name().compare(0, prefix.size(), prefix) != 0 ||
                entries.entry(index).type() == FSTypeFolder)
                continue;
            const std::string name(entries.entry(index).name());
            if (Poco::Path(name).getExtension() != extension)
                continue;
            log.trace("checkForConflict Conflict Found: " + diskPath + "/" + name);
            ++m_numConflicts;
            std::string fileName;
            std::string parent;
            Util::splitFolder(diskPath, fileName, parent);
            fileName = nfcForm(fileName);
            const std::string localPath = entries.folderPath() + "/" + fileName;
            m_syncDB->deleteConflictEntryForPath(localPath);
            FSActivityPtr entry(
                new FSActivity(FSActivity::LevelNormal, FSActivity::TypeConflict, fileName, localPath, ""));
            m_syncDB->activityAdd(entry);
            return true;
        }
        return false;
    }
    catch (...)
    {
        log.error("checkForConflict check failed: " + diskPath);
        return true;
    }
}

} // namespace Sync
} // namespace Varmel
