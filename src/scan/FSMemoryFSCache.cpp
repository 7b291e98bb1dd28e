#include "scan/FSMemoryFSCache.h"

#include <deque>
#include <set>
#include <utility>
#include <vector>
#include <Poco/Ascii.h>
#include <Poco/Logger.h>
#include "scan/FSUtil.h"
#include "scan/ScanEventSink.h"
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

namespace {

// Names never synchronised and never reported: lock files of office programs
// and names no server path can hold.
bool droppedName(const std::string& name)
{
    return (!name.empty() && name[0] == '~') || name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos;
}

bool excludedName(const std::string& name, bool disableDotDot)
{
    if (disableDotDot && name.find("..") != std::string::npos)
        return true;
    if (name == ".cache" || name.find(".tmp.part") != std::string::npos)
        return true;
    return !name.empty() && (Poco::Ascii::isSpace(name.front()) || Poco::Ascii::isSpace(name.back()));
}

std::string lowerExtension(const std::string& name)
{
    std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = Poco::Ascii::toLower(c);
    return ext;
}

} // namespace

FSMemoryFSCache::FSMemoryFSCache() : FSMemoryFSCache(ScanFileSystem::defaultFileSystem(), ScanEventSink::none())
{
}

FSMemoryFSCache::FSMemoryFSCache(ScanFileSystem& fileSystem, ScanEventSink& events)
    : m_fileSystem(fileSystem), m_events(events)
{
}

FSMemoryFSCache::~FSMemoryFSCache() = default;

void FSMemoryFSCache::initFromPath(const std::string& root, Poco::Event& stop, const RecordList& settings,
    bool dotDotDisabled)
{
    Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
    log.trace("-- Started Dir Scan ");
    disableDotDot = dotDotDisabled;
    folders.clear();
    fileCount = 0;

    const bool enterHidden = settingText(settings, "allowedfilelist").find("*.*") != std::string::npos;

    // Every folder entered, by device and inode, so that a link back to an
    // ancestor (or to a folder already walked) is never walked again.
    typedef std::pair<dev_t, ino_t> FolderId;
    std::set<FolderId> entered;
    ScanFileInfo info;
    std::string error;
    if (m_fileSystem.inspect(root, info, error))
        entered.emplace(info.device, info.inode);

    std::vector<FolderData> stack;
    stack.push_back(FolderData{std::string(), std::string(), std::string(), root});
    // Linked folders wait until every real folder has been walked: a link
    // listed before the folder it leads to must not take that folder's place,
    // and a link to a folder walked already is not walked again.
    std::deque<std::pair<FolderData, FolderId>> linked;
    m_events.uiPostEvent(10, "Scanning..", 100, false);

    int folderCounter = 0;
    int pushed = 0;
    std::vector<std::string> names;
    std::string nfc;
    while (!stack.empty() || !linked.empty())
    {
        if (stack.empty())
        {
            if (entered.insert(linked.front().second).second)
                stack.push_back(std::move(linked.front().first));
            linked.pop_front();
            continue;
        }
        if (++folderCounter > 100)
        {
            if (stop.tryWait(0))
            {
                log.trace("FC: Quitting directory scan");
                return;
            }
            folderCounter = 0;
        }
        FolderData folder = std::move(stack.back());
        stack.pop_back();
        auto inserted = folders.emplace(folder.absolutePath, boost::shared_ptr<FSChildren>());
        if (!inserted.second)
            continue;
        boost::shared_ptr<FSChildren> children(new FSChildren);
        children->folder = folder;
        inserted.first->second = children;

        names.clear();
        if (!m_fileSystem.list(folder.absolutePath, names, error))
        {
            log.trace("Error listing children for Path : " + folder.absolutePath);
            children->unreadable = true;
            continue;
        }

        int entryCounter = 1;
        for (const std::string& rawName : names)
        {
            const std::string& name = toNFC(rawName, nfc) ? nfc : rawName;
            const bool validName = &name == &nfc;
            // The disk keeps the name as it was written; only the recorded
            // name is normalised, so a decomposed name can still be read.
            const std::string absolute = folder.absolutePath + "/" + rawName;

            if (!validName)
            {
                // A name that is not UTF-8 has no server counterpart; it is
                // reported as left out rather than ending every scan.
                log.error("initFromPath : name is not valid UTF-8: " + absolute);
                excluded.push_back(absolute);
            }
            else if (droppedName(name))
            {
            }
            else if (excludedName(name, disableDotDot))
            {
                excluded.push_back(absolute);
            }
            else if (!m_fileSystem.inspect(absolute, info, error))
            {
                log.error("initFromPath : Caught Exception " + error);
                FSEntry failed(name, folder.localFullPath, FSTypeFile);
                children->addChild(failed);
            }
            else
            {
                FSEntry entry;
                entry.name = name;
                if (name != rawName)
                    entry.diskName = rawName;
                entry.path = folder.localFullPath;
                entry.type = info.isDirectory ? FSTypeFolder : FSTypeFile;
                if (!info.isDirectory)
                    ++fileCount;
                entry.size = info.size;
                entry.modified = info.modified;
                entry.extension = lowerExtension(name);
                entry.hidden = name[0] == '.';
                entry.isLink = info.isLink;
                const bool hidden = entry.hidden;
                children->children.emplace(name, std::move(entry));

                const FolderId id(info.device, info.inode);
                if (info.isDirectory && (!hidden || enterHidden) && (info.isLink || entered.insert(id).second))
                {
                    const std::string relative =
                        folder.localFullPath.empty() ? name : folder.localFullPath + "/" + name;
                    FolderData found{name, folder.localFullPath, relative, absolute};
                    if (info.isLink)
                        linked.emplace_back(std::move(found), id);
                    else
                        stack.push_back(std::move(found));
                    ++pushed;
                    if (pushed % 100 == 0)
                        log.trace("... FCA Processed: " + std::to_string(pushed) + " entering " + absolute +
                                  "  done");
                    if (pushed % 50 == 0)
                        m_events.uiPostEvent(12, folder.name, 0, false);
                }
            }

            if (++entryCounter == 2001)
            {
                if (stop.tryWait(0))
                {
                    log.trace("FC: Quitting scan for dir children");
                    return;
                }
                entryCounter = 0;
            }
        }
    }
    m_events.uiPostEvent(13, "Scanning..", 100, false);
    log.trace("-- Completed Dir Scan ");
}

} // namespace Sync
} // namespace Varmel
