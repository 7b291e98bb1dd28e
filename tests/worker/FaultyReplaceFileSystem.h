#pragma once
// The real file system, except that the target's folder can be made to look
// like another file system (or unreadable), the rename or the removal of an
// item can be made to fail, one folder can refuse every new entry, as a
// folder the user made read-only does, and chosen files refuse to open for
// reading (whoever the tests run as).
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include "worker/ReplaceFileSystem.h"

namespace FerryTest {

class FaultyReplaceFileSystem : public Varmel::Sync::ReplaceFileSystem
{
public:
    enum class Fault { None, OtherDevice, DeviceUnreadable, RenameFails, RemoveRefused };

    explicit FaultyReplaceFileSystem(Fault f = Fault::None) : fault(f) {}

    bool device(const std::string& path, dev_t& device, int& error) override
    {
        if (fault == Fault::DeviceUnreadable)
        {
            error = EACCES;
            return false;
        }
        if (!ReplaceFileSystem::device(path, device, error))
            return false;
        if (fault == Fault::OtherDevice)
            device = ~device;
        return true;
    }

    bool rename(const std::string& from, const std::string& to, int& error) override
    {
        ++renames;
        if (refuses(to, error) || refuses(from, error))
            return false;
        if (fault == Fault::RenameFails)
        {
            error = EXDEV;
            return false;
        }
        return ReplaceFileSystem::rename(from, to, error);
    }

    bool remove(const std::string& path, bool folder, int& error) override
    {
        if (fault == Fault::RemoveRefused)
        {
            error = EACCES;
            return false;
        }
        if (refuses(path, error))
            return false;
        return ReplaceFileSystem::remove(path, folder, error);
    }

    int createFile(const std::string& path, int flags, mode_t mode, int& error) override
    {
        if (refuses(path, error))
            return -1;
        return ReplaceFileSystem::createFile(path, flags, mode, error);
    }

    bool makeFolder(const std::string& path, int& error) override
    {
        if (refuses(path, error))
            return false;
        return ReplaceFileSystem::makeFolder(path, error);
    }

    // Whether an entry at path is refused: it lies directly in the refused
    // folder. Counts the refusals.
    bool refuses(const std::string& path, int& error)
    {
        if (refusedFolder.empty() || path.size() <= refusedFolder.size() + 1 ||
            path.compare(0, refusedFolder.size() + 1, refusedFolder + "/") != 0 ||
            path.find('/', refusedFolder.size() + 1) != std::string::npos)
            return false;
        ++refusals;
        error = EACCES;
        return true;
    }

    bool openForReading(const std::string& path, int& error) override
    {
        if (beforeOpen)
            beforeOpen(path);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_opened[path];
        if (m_unreadable.count(path))
        {
            error = EACCES;
            return false;
        }
        return ReplaceFileSystem::openForReading(path, error);
    }

    // How often the file was opened for reading.
    int opened(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened[path];
    }
    void refuseToRead(const std::string& path, bool refused)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (refused)
            m_unreadable.insert(path);
        else
            m_unreadable.erase(path);
    }

    Fault fault;
    // Runs before every open for reading, on the opening thread (a file
    // written in the moment between its scan and its upload reading it).
    std::function<void(const std::string&)> beforeOpen;
    int renames = 0;
    // Empty: no folder is refused.
    std::string refusedFolder;
    int refusals = 0;

private:
    std::mutex m_mutex;
    std::set<std::string> m_unreadable;
    std::map<std::string, int> m_opened;
};

} // namespace FerryTest
