#pragma once
// The controller's answers to a desktop user interface: the sync status
// texts, the error, conflict and ignored-item counts and the dashboard
// document. Each value is read when asked; the dashboard is read value by
// value, not as one snapshot. The controller delegates its queries here.
#include <string>

namespace Varmel {
namespace Sync {

class LocalWebController;
class FSSyncDB;
class FOOfflineDB;

class DashboardQueries
{
public:
    DashboardQueries(LocalWebController& controller, FSSyncDB& syncDB, FOOfflineDB& offlineDB)
        : m_controller(controller), m_syncDB(syncDB), m_offlineDB(offlineDB)
    {
    }

    // "Idle" without a sync worker; "Syncing Offline Files" while the worker
    // idles and an offline job runs; otherwise the worker's text.
    std::string getSyncStatus();
    // "Cloud:" + worker text + ":Other:" + "Syncing" or "Idle".
    std::string getSyncStatusForUI();
    // kind "rt": sync conflicts and errors; "all": those plus the offline
    // jobs'; anything else 0.
    int getErrorCountForMainDash(const std::string& kind);
    int getConflictFilesCountForMainDash();
    // Locally ignored files, counted only while the sync worker runs.
    int getRealtimeIgnoredFiles();
    // The dashboard document "<resp><stats>...</stats></resp>".
    std::string UpdateStatsForMainDash();

private:
    std::string homeSubStatus(bool syncDisabled, bool limitSync, std::size_t limitPaths);
    std::string offlineStats(bool syncEnabled, std::string& backupStats, std::string& totalSize);

    LocalWebController& m_controller;
    FSSyncDB& m_syncDB;
    FOOfflineDB& m_offlineDB;
};

} // namespace Sync
} // namespace Varmel
