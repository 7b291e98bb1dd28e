#pragma once
// Which overlay a file manager draws on a local path: "none" (not below the
// sync folder, or the sync folder itself), "ok" (in step), "locked" (locked on
// the server, shown only with "showlocks"), "conflict" (a conflict copy),
// "modified" (local size differs from the record) or "unknown".
//
// The controller's getOverlayForPath and getLockStatus delegate here.
#include <string>

namespace Varmel {
namespace Sync {

class LocalWebController;

class OverlayStatus
{
public:
    explicit OverlayStatus(LocalWebController& controller) : m_controller(controller) {}

    // refreshListing renews the browser data store's listing behind the lock
    // state; only lock, unlock and resolve conflict ask for it.
    std::string getOverlayForPath(const std::string& localPath, bool refreshListing);
    // "locked" when the listing of serverParent marks the item locked, else "".
    std::string getLockStatus(const std::string& serverParent, const std::string& name, bool refreshListing);

private:
    std::string forUnrecordedPath(const std::string& localPath, const std::string& relative, bool refreshListing);

    LocalWebController& m_controller;
};

} // namespace Sync
} // namespace Varmel
