#pragma once
// The pieces of the randomised two-client check that describe a tree: the
// three sides, the names it picks from, what one side holds (a path to the
// tag of its text), the unique texts it writes and the ledger of them.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "SyncTree.h"

namespace FerryTest {
namespace RandomSync {

enum Side
{
    SideA,
    SideB,
    Server
};

inline const char* nameOf(Side side)
{
    return side == SideA ? "A" : side == SideB ? "B" : "S";
}

constexpr const char* FOLDER_NAMES[] = {"D1", "D2", "Docs", "Sub"};
constexpr const char* FILE_NAMES[] = {"a.txt", "b.txt", "notes.md", "data.bin"};

inline std::string parentOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

inline std::string nameIn(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name in the folder of a sibling.
inline std::string inFolderOf(const std::string& sibling, const std::string& name)
{
    const std::string folder = parentOf(sibling);
    return folder.empty() ? name : folder + "/" + name;
}

inline bool within(const std::string& path, const std::string& folder)
{
    return folder.empty() || path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

inline bool isConflictCopy(const std::string& path)
{
    return path.find("(Conflict_") != std::string::npos;
}

// The name of the file a conflict copy's name was made from:
// "a(Conflict_<date>).txt" of "a.txt", "D2(Conflict_<date>)" of "D2".
inline std::string copiedName(const std::string& copy)
{
    const std::string::size_type open = copy.find("(Conflict_");
    const std::string::size_type close = copy.find(')', open);
    if (open == std::string::npos || close == std::string::npos)
        return copy;
    return copy.substr(0, open) + copy.substr(close + 1);
}

// The tag of a text this check wrote: its first line.
inline std::string tagOf(const std::string& content)
{
    return content.substr(0, content.find('\n'));
}

// The filler of a text, one character at a time: it follows from the tag.
class Filler
{
public:
    explicit Filler(const std::string& tag)
    {
        for (char c : tag)
            m_value = (m_value ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char next()
    {
        m_value = m_value * 1103515245u + 12345u;
        return static_cast<char>('a' + (m_value >> 16) % 26);
    }

private:
    unsigned m_value = 2166136261u;
};

// A unique text: its tag, a line break, and filler of the size wanted.
inline std::string makeContent(const std::string& tag, std::size_t size)
{
    std::string out = tag + "\n";
    out.reserve(size);
    Filler filler(tag);
    while (out.size() < size)
        out.push_back(filler.next());
    return out;
}

// The text a file holds: its tag when its bytes are all that text's (a
// text's filler follows from its tag), else its tag marked as mixed, which
// no writer wrote: a file made of pieces of two uploads (a server that
// gathers pieces by name) begins with one text and goes on with another.
constexpr const char* MIXED = " (mixed with other bytes)";
inline std::string textOf(const std::string& content)
{
    const std::string tag = tagOf(content);
    bool whole = content.size() > tag.size() && content[tag.size()] == '\n';
    Filler filler(tag);
    for (std::size_t i = tag.size() + 1; whole && i < content.size(); ++i)
        whole = content[i] == filler.next();
    return whole ? tag : tag + MIXED;
}
inline bool isMixed(const std::string& text)
{
    return text.find(MIXED) != std::string::npos;
}

// What one side holds: files by path (their tags) and folders.
struct View
{
    std::map<std::string, std::string> files;
    std::set<std::string> folders;

    bool has(const std::string& path) const { return files.count(path) || folders.count(path); }
    bool fileAbove(const std::string& path) const
    {
        for (std::string up = parentOf(path); !up.empty(); up = parentOf(up))
            if (files.count(up))
                return true;
        return false;
    }
    // Tags of every file at or below path.
    std::vector<std::pair<std::string, std::string>> filesWithin(const std::string& path) const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& file : files)
            if (within(file.first, path))
                out.push_back(file);
        return out;
    }
};

// What a local folder holds as its user sees it: through links, as the
// user's own tools go (links lead out of the sync folder only).
inline View localView(const std::string& folder)
{
    View view;
    for (const auto& entry : SyncTree::local(folder, true, true).entries)
    {
        if (entry.second.folder)
            view.folders.insert(entry.first);
        else
            view.files[entry.first] = textOf(entry.second.content);
    }
    return view;
}

// The tree with each text cut to its tag, for short differences.
inline SyncTree tagsOnly(SyncTree tree)
{
    for (auto& entry : tree.entries)
        entry.second.content = textOf(entry.second.content);
    return tree;
}

// Every text the check wrote: by which operation, whether it may be missing
// (given up by a user who had it), and where it was when last looked for.
class TextLedger
{
public:
    void wrote(const std::string& tag, const std::string& op) { m_texts[tag].op = op; }
    // The user of a side removes or replaces these files (path, tag) as the
    // side held them.
    void giveUp(const std::vector<std::pair<std::string, std::string>>& files, const std::string& why)
    {
        for (const auto& file : files)
        {
            auto it = m_texts.find(file.second);
            if (it != m_texts.end() && it->second.gone.empty())
                it->second.gone = why;
        }
    }
    // A text that the server's own lateness may take with no client able to
    // tell (why): an upload stored late landed over it and was replaced
    // before its client could see the late version, or a removal the server
    // answered before the text was saved took it when carried out later.
    // When the text is then nowhere, it is reported as lost to that window,
    // not as a violation, under the name of the fault that made the server
    // late.
    void inWindow(const std::string& tag, const std::string& fault, const std::string& why)
    {
        auto it = m_texts.find(tag);
        if (it != m_texts.end() && it->second.unseen.empty())
        {
            it->second.unseen = why;
            it->second.lateBy = fault;
        }
    }
    // Given the places of every tag found (side and path), adds a violation
    // for each text that is nowhere and not given up, and for each place
    // that holds a text nobody wrote; a text lost to the server's window
    // goes to windowLosses instead, once: "(fault) when: tag, …".
    void check(const std::map<std::string, std::vector<std::string>>& places, const std::string& when,
               const std::string& round, std::vector<std::string>& violations,
               std::vector<std::string>& windowLosses)
    {
        for (const auto& found : places)
            if (!m_texts.count(found.first))
                for (const std::string& place : found.second)
                    violations.push_back(when + ": " + place + " holds a text nobody wrote: \"" + found.first + "\"");
        for (auto& entry : m_texts)
        {
            const auto found = places.find(entry.first);
            if (found != places.end())
            {
                std::string seen;
                for (const std::string& place : found->second)
                    seen += (seen.empty() ? "" : ", ") + place;
                entry.second.lastSeen = round + " " + seen;
            }
            else if (entry.second.gone.empty() && !entry.second.unseen.empty())
            {
                if (!entry.second.windowLoss)
                    windowLosses.push_back("(" + entry.second.lateBy + ") " + when + ": " + entry.first +
                                           ", written by [" + entry.second.op + "]: " + entry.second.unseen);
                entry.second.windowLoss = true;
            }
            else if (entry.second.gone.empty())
                violations.push_back(when + ": LOST " + entry.first + ", written by [" + entry.second.op +
                                     "], last seen " + entry.second.lastSeen);
        }
    }

private:
    struct Text
    {
        std::string op;             // the operation that wrote it
        std::string gone;           // why it may be missing; empty: it must be somewhere
        std::string lastSeen = "-"; // where it was at the end of the last check
        std::string unseen;         // how the server's window may have taken it (see inWindow)
        std::string lateBy;         // the fault that made the server late then
        bool windowLoss = false;    // reported as lost to that window
    };
    std::map<std::string, Text> m_texts;
};

} // namespace RandomSync
} // namespace FerryTest
