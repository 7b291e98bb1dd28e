#pragma once
// The real file system, except that the target's folder can be made to look
// like another file system (or unreadable), and the rename or the removal of
// an item can be made to fail.
#include <cerrno>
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
        return ReplaceFileSystem::remove(path, folder, error);
    }

    Fault fault;
    int renames = 0;
};

} // namespace FerryTest
