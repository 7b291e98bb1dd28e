// Configuration documents of the controller: the check of a pushed document,
// the exported document, and the advanced settings of "syncclientconfig.xml".
#include "app/FSAppRunner.h"

#include <fstream>
#include <Poco/Logger.h>

#include "app/ClientConfig.h"
#include "app/ConfigDocument.h"
#include "core/SyncSettingDefaults.h"
#include "offline/FOOfflineDB.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

// Checks a pushed configuration document, exports the current state as one, and reads and writes
// the advanced settings. Reading sets defaults first and then lets entries of the file replace
// them. Writing goes through updateClientConfig, which loads the file, lets a callback edit the
// row and writes it back under one mutex. setAdvancedData changes the file first and the
// controller's members second, so queries see new values without a restart. A pushed document is
// accepted only if parseXml finds something for "ferrylink" in it.
bool FSAppRunner::isRMCXMLValid(const std::string& xml)
{
    if (!parseXml(xml, "ferrylink").empty())
        return true;
    Poco::Logger::root().error(
        " Ignoring RMC APPLY CONFIG since it does not contain commands for ferrylink. Please verify the same");
    return false;
}

void FSAppRunner::exportConfigXML(const std::string& path)
{
    try
    {
        // Without a database, or without a stored value, selective sync counts as off and the path
        // list stays empty.
        const bool selectiveSync = m_syncDB && m_syncDB->getConfigValue("APP", "LIMITSYNC", "0") == "1";
        std::vector<std::string> paths;
        if (selectiveSync)
            m_syncDB->getLimitPaths(paths);
        std::vector<FOOfflineJobDataPtr> jobs;
        if (m_offlineDB)
            m_offlineDB->getAllFOJobRecord(jobs);

        // Opened only after both databases have been read: truncation destroys an existing file,
        // so an exception from those reads leaves the earlier export intact. Binary mode keeps the
        // line ends as the text has them.
        std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!out.good())
        {
            Poco::Logger::get("Sync").information("Failed to create exported config xml at " + path + " exiting");
            return;
        }
        out << exportedConfigText(selectiveSync, paths, jobs);
        out.flush();
        out.close();
    }
    catch (...)
    {
        // The export reports nothing to its caller.
    }
}

Data::VariantRow FSAppRunner::getClientConfig()
{
    ClientConfig config;
    config.readForUpdate(getConfigFilePath());
    return config.row();
}

void FSAppRunner::getAdvancedData(std::string& proxyHost, std::string& proxyPort, std::string& proxyUser,
                                  std::string& proxyPassword, int& syncFrequency, bool& disableNotifications,
                                  bool& useWhiteProgressIcon, std::string& language, bool& allowCentralMgmt,
                                  bool& showLocks, bool& officeHelperLockOnEdit, bool& officeHelperDisabled)
{
    // These defaults are what the caller gets if the file cannot be read. disableNotifications and
    // useWhiteProgressIcon are not among them and keep the values passed in, so the caller must
    // initialise both.
    proxyHost.clear();
    proxyPort.clear();
    proxyUser.clear();
    proxyPassword.clear();
    syncFrequency = Defs::DEFAULT_SYNC_FREQUENCY_SECONDS;
    language = "english";
    allowCentralMgmt = false;
    showLocks = false;
    officeHelperLockOnEdit = true;
    officeHelperDisabled = false;

    ClientConfig config;
    if (!config.read(getConfigFilePath()))
        return;
    config.getProxyHost("httpproxyhost", proxyHost);
    config.getText("httpproxyport", ClientConfig::TextValue::ProxyPort, proxyPort);
    config.getString("httpproxyuser", proxyUser);
    // Has to match setAdvancedData, which stores this entry with setSecret and not as a plain
    // field like the proxy user.
    config.getSecret("httpproxypassword", proxyPassword);
    // getNumber fills a long long, so the value takes a detour through a wider variable. The int
    // is assigned only on success; otherwise the default set above stays.
    long long frequency = syncFrequency;
    if (config.getNumber("syncfrequency", ClientConfig::TextValue::PollSeconds, frequency))
        syncFrequency = static_cast<int>(frequency);
    config.getBool("disablenotifications", disableNotifications);
    config.getBool("usewhiteprogressicon", useWhiteProgressIcon);
    config.getString("language", language);
    config.getBool("allowcentralmgmt", allowCentralMgmt);
    config.getBool("showlocks", showLocks);
    config.getBool("officehelperlockonedit", officeHelperLockOnEdit);
    config.getBool("officehelperdisabled", officeHelperDisabled);
}

void FSAppRunner::setAdvancedData(const std::string& proxyHost, const std::string& proxyPort,
                                  const std::string& proxyUser, const std::string& proxyPassword, int syncFrequency,
                                  bool disableNotifications, bool useWhiteProgressIcon, const std::string& language,
                                  bool allowCentralMgmt, bool showLocks, bool officeHelperLockOnEdit,
                                  bool officeHelperDisabled)
{
    // The callback captures the arguments by reference, which works because updateClientConfig
    // calls it before returning. It must not be kept for later use.
    updateClientConfig([&](ClientConfig& config) {
        Data::VariantRow& row = config.row();
        row["httpproxyhost"] = Data::VariantField(proxyHost);
        row["httpproxyport"] = Data::VariantField(proxyPort);
        row["httpproxyuser"] = Data::VariantField(proxyUser);
        row["syncfrequency"] = Data::VariantField(syncFrequency);
        row["disablenotifications"] = Data::VariantField(disableNotifications);
        row["usewhiteprogressicon"] = Data::VariantField(useWhiteProgressIcon);
        row["language"] = Data::VariantField(language);
        row["allowcentralmgmt"] = Data::VariantField(allowCentralMgmt);
        row["showlocks"] = Data::VariantField(showLocks);
        row["officehelperlockonedit"] = Data::VariantField(officeHelperLockOnEdit);
        row["officehelperdisabled"] = Data::VariantField(officeHelperDisabled);
        config.setSecret("httpproxypassword", proxyPassword);
    });

    {
        // The file mutex is already free again at this point, so threads that read settings do not
        // wait for file access and the two mutexes are not nested. syncFrequency and
        // useWhiteProgressIcon go to the file only.
        Poco::FastMutex::ScopedLock lock(m_settingsMutex);
        m_proxyHost = proxyHost;
        m_proxyPort = proxyPort;
        m_proxyUser = proxyUser;
        m_proxyPassword = proxyPassword;
        m_disableNotifications = disableNotifications;
        m_language = language;
        m_officeHelperLockOnEdit = officeHelperLockOnEdit;
        m_officeHelperDisabled = officeHelperDisabled;
    }
    m_allowCentralMgmt = allowCentralMgmt;
    m_showLocks = showLocks;
}

void FSAppRunner::updateClientConfig(const std::function<void(ClientConfig&)>& edit)
{
    // Held over read, edit and write together, so that two updates at once cannot each start from
    // the same old content and lose the other's change. The mutex is not recursive: an edit
    // callback that called updateClientConfig would block itself.
    Poco::FastMutex::ScopedLock lock(m_configFileMutex);
    ClientConfig config;
    // After a failed read nothing is written, so a file that could not be loaded is not replaced
    // by one holding just the edited entries.
    if (!config.readForUpdate(getConfigFilePath()))
        return;
    edit(config);
    config.write(getConfigFilePath());
}

} // namespace Sync
} // namespace Varmel
