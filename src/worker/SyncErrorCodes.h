/*
 * Gives each failure a small type that hands three fixed strings to Quellstor::ErrorInfo: a name,
 * a number as text and a message. The types add no fields or methods, and their constructors take
 * no arguments, so nothing about the file or folder concerned goes in through them. The name is
 * the class name without its ErrorCode ending. The numbers run from 50001 to 50020, then go on
 * with 50023, 50027 to 50029 and 50032. The scan's codes belong to the same family, so a new
 * number must be free there too.
 */
#pragma once
// The numbered codes of the sync engine's user-visible failures, shared by the
// sync worker and the offline folder runs. The codes the folder scan raises
// live with the scan and come in with this header, so one include gives the
// whole family.
#include "scan/ErrorInfo.h"
#include "scan/ScanErrorCodes.h"

namespace Varmel {
namespace Sync {

class DownloadFailedErrorCode : public Quellstor::ErrorInfo
{
public:
    // All three arguments are string literals, so only their order (name, number, message) tells
    // them apart.
    DownloadFailedErrorCode()
        : ErrorInfo("DownloadFailed", "50001",
                    "Downloading of the file failed")
    {
    }
};

// A sibling of DownloadFailedErrorCode, not a subclass: code that tests for 50001 does not match a
// locked file, though this message begins with the same words.
class DownloadLockedErrorCode : public Quellstor::ErrorInfo
{
public:
    DownloadLockedErrorCode()
        : ErrorInfo("DownloadLocked", "50002",
                    "Downloading of the file failed because the file is locked by another user")
    {
    }
};

// "Warning" is only part of the text; no severity is passed to ErrorInfo, so nothing else here
// sets this code apart from a failure.
class NoSyncFoldersErrorCode : public Quellstor::ErrorInfo
{
public:
    NoSyncFoldersErrorCode()
        : ErrorInfo("NoSyncFolders", "50003",
                    "Warning: No Folders available for synchronization")
    {
    }
};

// The general case: 50005 to 50008 begin with the same words and add a reason in brackets.
// Matching this number alone misses those four.
class UnexpectedServerResponseErrorCode : public Quellstor::ErrorInfo
{
public:
    UnexpectedServerResponseErrorCode()
        : ErrorInfo("UnexpectedServerResponse", "50004",
                    "Unexpected server response")
    {
    }
};

class UnexpectedLargeServerResponseErrorCode : public Quellstor::ErrorInfo
{
public:
    UnexpectedLargeServerResponseErrorCode()
        : ErrorInfo("UnexpectedLargeServerResponse", "50005",
                    "Unexpected server response (Response is too large)")
    {
    }
};

// The user reads of invalid XML; the word Number shows only in the name.
class UnexpectedXMLNumberServerResponseErrorCode : public Quellstor::ErrorInfo
{
public:
    UnexpectedXMLNumberServerResponseErrorCode()
        : ErrorInfo("UnexpectedXMLNumberServerResponse", "50006",
                    "Unexpected server response (Invalid XML response)")
    {
    }
};

class UnexpectedBadFSServerResponseErrorCode : public Quellstor::ErrorInfo
{
public:
    UnexpectedBadFSServerResponseErrorCode()
        : ErrorInfo("UnexpectedBadFSServerResponse", "50007",
                    "Unexpected server response (Bad Data Record)")
    {
    }
};

class UnexpectedBadNumRecsServerResponseErrorCode : public Quellstor::ErrorInfo
{
public:
    UnexpectedBadNumRecsServerResponseErrorCode()
        : ErrorInfo("UnexpectedBadNumRecsServerResponse", "50008",
                    "Unexpected server response (Invalid Num Records)")
    {
    }
};

// The text asks for an upgrade of both sides, as the code does not carry which of the two is
// older.
class ProtocolMismatchErrorCode : public Quellstor::ErrorInfo
{
public:
    ProtocolMismatchErrorCode()
        : ErrorInfo("ProtocolMismatch", "50009",
                    "Server Protocol version mismatch! Please upgrade server and client to latest version")
    {
    }
};

// The name string itself ends in Error, hence the doubled word in the class name.
class AccessCheckErrorErrorCode : public Quellstor::ErrorInfo
{
public:
    AccessCheckErrorErrorCode()
        : ErrorInfo("AccessCheckError", "50010",
                    "Access Check Failure")
    {
    }
};

// Path creation is numbered by side: this code for the local path, 50017 for the remote one.
class FailedLocalCreateErrorCode : public Quellstor::ErrorInfo
{
public:
    FailedLocalCreateErrorCode()
        : ErrorInfo("FailedLocalCreate", "50011",
                    "Failed Creating Local Path")
    {
    }
};

// A conflict file that cannot be made has its own number, apart from 50011 for a local path.
class FailedConflictCreateErrorCode : public Quellstor::ErrorInfo
{
public:
    FailedConflictCreateErrorCode()
        : ErrorInfo("FailedConflictCreate", "50012",
                    "Failed Creating Local Conflict File")
    {
    }
};

class FailedMoveFileErrorCode : public Quellstor::ErrorInfo
{
public:
    FailedMoveFileErrorCode()
        : ErrorInfo("FailedMoveFile", "50013",
                    "Failed moving local file")
    {
    }
};

class FailedCopyFileErrorCode : public Quellstor::ErrorInfo
{
public:
    FailedCopyFileErrorCode()
        : ErrorInfo("FailedCopyFile", "50014",
                    "Failed copying local file")
    {
    }
};

class EndSyncFailureErrorCode : public Quellstor::ErrorInfo
{
public:
    EndSyncFailureErrorCode()
        : ErrorInfo("EndSyncFailure", "50015",
                    "Failed completing sync")
    {
    }
};

class IncompatibleServerErrorCode : public Quellstor::ErrorInfo
{
public:
    IncompatibleServerErrorCode()
        : ErrorInfo("IncompatibleServer", "50016",
                    "Incompatible Sever detected")
    {
    }
};

class FailedRemoteCreateErrorCode : public Quellstor::ErrorInfo
{
public:
    FailedRemoteCreateErrorCode()
        : ErrorInfo("FailedRemoteCreate", "50017",
                    "Failed Creating Remote Path")
    {
    }
};

class UploadFailedErrorCode : public Quellstor::ErrorInfo
{
public:
    UploadFailedErrorCode()
        : ErrorInfo("UploadFailed", "50018",
                    "Uploading of the file failed")
    {
    }
};

// The message ends with the whole text of 50018, so a search by text finds both; the number tells
// them apart.
class UploadFailedQuotaErrorCode : public Quellstor::ErrorInfo
{
public:
    UploadFailedQuotaErrorCode()
        : ErrorInfo("UploadFailedQuota", "50019",
                    "Quota exceeded, Uploading of the file failed")
    {
    }
};

class EmptyFileListingErrorCode : public Quellstor::ErrorInfo
{
public:
    EmptyFileListingErrorCode()
        : ErrorInfo("EmptyFileListing", "50020",
                    "Empty Folder Listing")
    {
    }
};

// Numbers are literals and do not follow from the order of the classes, so a type added in between
// leaves the later ones unchanged.
class RemotePathNotExistErrorCode : public Quellstor::ErrorInfo
{
public:
    RemotePathNotExistErrorCode()
        : ErrorInfo("RemotePathNotExist", "50023",
                    "Remote Path doesn't exist")
    {
    }
};

// Like 50032, this tells of items left out, not of an operation that was tried and failed.
class SkipIgnoredLocalTopFilesErrorCode : public Quellstor::ErrorInfo
{
public:
    SkipIgnoredLocalTopFilesErrorCode()
        : ErrorInfo("SkipIgnoredLocalTopFiles", "50027",
                    "Skipping top level files or folders that are not inside a syncable folder")
    {
    }
};

// The text calls the conflict potential: the code alone does not establish that there is one.
class ApplyDeltaFailErrorCode : public Quellstor::ErrorInfo
{
public:
    ApplyDeltaFailErrorCode()
        : ErrorInfo("ApplyDeltaFail", "50028",
                    "Failed to apply delta record set, potential conflict")
    {
    }
};

class MissingFileForUploadErrorCode : public Quellstor::ErrorInfo
{
public:
    MissingFileForUploadErrorCode()
        : ErrorInfo("MissingFileForUpload", "50029",
                    "File marked for upload is missing")
    {
    }
};

// No size limit is held here, and the message speaks of restricted files, not of large ones.
class SkipLargeBackupFileErrorCode : public Quellstor::ErrorInfo
{
public:
    SkipLargeBackupFileErrorCode()
        : ErrorInfo("SkipLargeBackupFile", "50032",
                    "Skipping restricted backup files")
    {
    }
};

} // namespace Sync
} // namespace Varmel
