#include "scan/FSMemoryFSCache.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>
#include <Poco/Ascii.h>
#include <Poco/Logger.h>
#include "scan/FSUtil.h"
#include "scan/LeftOutItems.h"
#include "scan/ScanEventSink.h"
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

namespace {

// Names never synchronised and not in the activity log: lock files of office
// programs and names no server path can hold. The rule that drops the name,
// or nothing.
std::string droppedRule(const std::string& name)
{
    if (!name.empty() && name[0] == '~')
        return LeftOutRule::LEADING_TILDE;
    const std::string::size_type bad = name.find_first_of("<>:\"/\\|?*\r\n");
    return bad == std::string::npos ? std::string() : LeftOutRule::badCharacter(name[bad]);
}

// Names left out and recorded as such; the rule, or nothing.
std::string excludedRule(const std::string& name, bool disableDotDot)
{
    if (disableDotDot && name.find("..") != std::string::npos)
        return LeftOutRule::DOT_DOT;
    if (name == ".cache")
        return LeftOutRule::CACHE_NAME;
    if (name.find(".tmp.part") != std::string::npos)
        return LeftOutRule::PART_FILE;
    if (!name.empty() && (Poco::Ascii::isSpace(name.front()) || Poco::Ascii::isSpace(name.back())))
        return LeftOutRule::WHITE_SPACE_AT_END;
    return std::string();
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

    // Every folder entered, by device and inode, so that a folder mounted a
    // second time below itself is never walked again.
    std::set<std::pair<dev_t, ino_t>> entered;
    ScanFileInfo info;
    std::string error;
    if (m_fileSystem.inspect(root, info, error))
        entered.emplace(info.device, info.inode);

    std::vector<FolderData> stack;
    stack.push_back(FolderData{std::string(), std::string(), std::string(), root});
    m_events.uiPostEvent(10, "Scanning..", 100, false);

    int folderCounter = 0;
    int pushed = 0;
    std::vector<std::string> names;
    std::string nfc;
    std::vector<FSChildList::Twin> twins;
    while (!stack.empty())
    {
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
        boost::shared_ptr<FSChildren> children(new FSChildren(folder));
        inserted.first->second = children;
        FSChildList& entries = children->children;

        names.clear();
        std::unique_ptr<ScanFolder> opened = m_fileSystem.openFolder(folder.absolutePath);
        if (!opened->list(names, error))
        {
            log.trace("Error listing children for Path : " + folder.absolutePath);
            children->unreadable = true;
            continue;
        }

        // The folders found in this one are pushed above this mark.
        const std::size_t pushedFrom = stack.size();
        int entryCounter = 1;
        for (const std::string& rawName : names)
        {
            const std::string& name = toNFC(rawName, nfc) ? nfc : rawName;
            const bool validName = &name == &nfc;
            // The disk keeps the name as it was written; only the recorded
            // name is normalised, so a decomposed name can still be read.
            auto absolute = [&folder, &rawName] { return folder.absolutePath + "/" + rawName; };

            std::string rule;
            // Only a failed inspect of this entry may set it.
            info.leadsNowhere = false;
            if (!validName)
            {
                // A name that is not UTF-8 has no server counterpart; it is
                // reported as left out rather than ending every scan.
                log.error("initFromPath : name is not valid UTF-8: " + absolute());
                excluded.push_back(absolute());
                children->leftOut.emplace_back(rawName, LeftOutRule::NOT_UTF8);
            }
            else if (!(rule = droppedRule(name)).empty())
            {
                children->leftOut.emplace_back(name, rule);
            }
            else if (!(rule = excludedRule(name, disableDotDot)).empty())
            {
                excluded.push_back(absolute());
                children->leftOut.emplace_back(name, rule);
            }
            else if (!opened->inspect(rawName, info, error))
            {
                // Kept as an entry, so that a record at its name stays as it
                // is: the scan could not see what the item holds. A link that
                // leads nowhere is the user's to mend or remove, not a
                // failure of the scan, and is named with its reason instead.
                FSEntry failed(name, folder.localFullPath, FSTypeFile);
                failed.isLink = info.leadsNowhere;
                if (!info.leadsNowhere)
                    log.error("initFromPath : Caught Exception " + error);
                children->addChild(failed);
            }
            else
            {
                const bool hidden = name[0] == '.';
                if (!info.isDirectory)
                    ++fileCount;
                entries.add(name, rawName, info.isDirectory ? FSTypeFolder : FSTypeFile, info.size, info.modified,
                    hidden, info.isLink, false, info.modifiedSubMicros);

                // A link to a folder stays an entry of its folder but is never
                // entered: what lies behind it is somewhere else, where the
                // worker must not upload, write or delete through the link.
                if (info.isDirectory && !info.isLink && (!hidden || enterHidden) &&
                    entered.emplace(info.device, info.inode).second)
                {
                    const std::string relative =
                        folder.localFullPath.empty() ? name : folder.localFullPath + "/" + name;
                    stack.push_back(FolderData{name, folder.localFullPath, relative, absolute()});
                    ++pushed;
                    if (pushed % 100 == 0)
                        log.trace("... FCA Processed: " + std::to_string(pushed) + " entering " + absolute() +
                                  "  done");
                    if (pushed % 50 == 0)
                        m_events.uiPostEvent(12, folder.name, 0, false);
                }
            }

            if (++entryCounter == 2001)
            {
                if (stop.tryWait(0))
                {
                    entries.finish();
                    log.trace("FC: Quitting scan for dir children");
                    return;
                }
                entryCounter = 0;
            }
        }
        // Of two names that are one in NFC form the first listed stays; the
        // other is left out, and a folder of that name is not walked.
        twins.clear();
        entries.finish(&twins);
        for (const FSChildList::Twin& twin : twins)
        {
            std::string twinNfc;
            const bool composed = toNFC(twin.diskName, twinNfc) && twinNfc == twin.diskName;
            children->leftOut.emplace_back(twin.diskName, LeftOutRule::unicodeTwin(composed));
            if (twin.type != FSTypeFolder)
                continue;
            const std::string twinPath = folder.absolutePath + "/" + twin.diskName;
            for (std::size_t i = pushedFrom; i < stack.size(); ++i)
                if (stack[i].absolutePath == twinPath)
                {
                    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
        }
    }
    m_events.uiPostEvent(13, "Scanning..", 100, false);
    log.trace("-- Completed Dir Scan ");
}

} // namespace Sync
} // namespace Varmel
