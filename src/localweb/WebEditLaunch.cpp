/*
 * Vets a server path, downloads the file into a new folder of its own, writes the edit record
 * beside it and opens the local copy. The refusal check comes first, so a path that is not
 * accepted creates nothing on disk. The record is written before the opener starts, so an editor
 * never has the file open without its record in place.
 */
#include "localweb/WebEditLaunch.h"
#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include "localweb/EditRecord.h"
#include "offline/OfflineJobActivity.h"
#include "scan/FSUtil.h"
#include "scan/ScanFileSystem.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

std::string fileNameOf(const std::string& serverPath)
{
    std::string name, parent;
    FSUtilSplitFolder(serverPath, name, parent);
    return name;
}

} // namespace

std::string webEditRefusal(const std::string& serverPath)
{
    const std::string name = fileNameOf(serverPath);
    if (!EditRecord::isFileName(name))
        return "not a file name that can be edited";
    if (!OfflineJobActivity::isInUseExempt(name))
        return "not a document type";
    return std::string();
}

std::string webEditServerFolder(const std::string& serverPath)
{
    std::string name, parent;
    FSUtilSplitFolder(serverPath, name, parent);
    return FSUtilRemoveEndingSlash(parent);
}

bool launchQuickEdit(Quellstor::QSConnectorPtr connector, const std::string& webEditFolder,
                     const std::string& serverPath, const Util::ProcessLauncher& opener)
{
    if (!webEditRefusal(serverPath).empty())
        return false;
    EditRecord record;
    record.name = fileNameOf(serverPath);
    record.path = webEditServerFolder(serverPath);

    std::string editFolder;
    try
    {
        // A random UUID names the folder, so two edits of the same server file do not share a
        // local copy.
        editFolder = webEditFolder + "/" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        Poco::File folder(editFolder);
        folder.createDirectories();
        if (!folder.isDirectory())
            return false;
    }
    catch (...)
    {
        return false;
    }

    const std::string localFile = editFolder + "/" + record.name;
    std::string error;
    // The null check stands here, after the folder exists, so a missing connector goes through the
    // same cleanup as a failed download.
    if (!connector || !connector->downloadFile(serverPath, record.name, localFile, error, "Sync", nullptr, -1, -1))
    {
        // Removal is best effort: an exception here is swallowed so that the caller still gets the
        // plain false.
        try
        {
            Poco::File(editFolder).remove(true);
        }
        catch (...)
        {
        }
        return false;
    }

    // A file whose details cannot be taken is still opened; its record then carries size 0 and the
    // current time.
    if (!record.takeFile(localFile, ScanFileSystem::defaultFileSystem()))
    {
        record.size = 0;
        record.modified = EditRecord::ticksOf(Poco::Timestamp());
    }
    if (!record.write(editFolder + "/" + EditRecord::FILE_NAME))
        return false;

    if (opener)
        Util::launchDefaultBrowser(localFile, opener);
    else
        Util::launchDefaultBrowser(localFile);
    uiPostEvent(4, record.name + " downloaded from cloud for editing", 0, false);
    return true;
}

} // namespace Sync
} // namespace Varmel
