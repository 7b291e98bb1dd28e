#pragma once
// The codes with which the folder scan reports the local items it leaves out.
#include "scan/ErrorInfo.h"

namespace Varmel {
namespace Sync {

class SkipFileBadCharsErrorCode : public Quellstor::ErrorInfo
{
public:
    SkipFileBadCharsErrorCode() : ErrorInfo("SkipFileBadChars", "50021", "Bad characters in file name") {}
};

class SkipInvalidExtensionErrorCode : public Quellstor::ErrorInfo
{
public:
    SkipInvalidExtensionErrorCode()
        : ErrorInfo("SkipInvalidExtension", "50022", "Skipping file with bad extension")
    {
    }
};

class SkipFileInUseErrorCode : public Quellstor::ErrorInfo
{
public:
    SkipFileInUseErrorCode() : ErrorInfo("SkipFileInUse", "50024", "File in use by another application") {}
};

class SkipFileReadonlyErrorCode : public Quellstor::ErrorInfo
{
public:
    SkipFileReadonlyErrorCode() : ErrorInfo("SkipFileReadonly", "50025", "File is read only") {}
};

class SkipFileRegexErrorCode : public Quellstor::ErrorInfo
{
public:
    SkipFileRegexErrorCode() : ErrorInfo("SkipFileRegex", "50026", "File matches skip filter") {}
};

class SkipRestrictedFilenameErrorCode : public Quellstor::ErrorInfo
{
public:
    SkipRestrictedFilenameErrorCode()
        : ErrorInfo("SkipRestrictedFilename", "50033", "Skipping file restricted by the server")
    {
    }
};

} // namespace Sync
} // namespace Varmel
