/*
 * Checks a family of sync error classes against a hand-written table of their names, numbers and
 * messages. Each row pairs the expected texts with a function that builds the error, so a single
 * loop can exercise many unrelated types through ErrorInfo. The loop compares each error with its
 * row and also gathers the reported names and numbers. Once it ends, those collections are checked
 * as a whole, which catches mistakes that no single row can show.
 */
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include "worker/SyncErrorCodes.h"

using namespace Varmel::Sync;
using Quellstor::ErrorInfo;

namespace {

// The three texts are string literals, so the plain pointers stay valid for the whole run and a
// row owns no text.
struct CodeRow
{
    // Holds a way to build the error rather than the error itself, so construction happens inside
    // the test loop, where a failure can be traced to its row.
    std::function<ErrorInfo()> make;
    const char* name;
    const char* code;
    const char* message;
};

// T appears in no parameter, so callers must name it, as in make<FailedMoveFileErrorCode>(). T
// needs a default constructor and an implicit conversion to ErrorInfo.
template <class T> std::function<ErrorInfo()> make()
{
    // The lambda returns a T, which std::function then converts to ErrorInfo. The test therefore
    // sees only what survives that conversion, not the original T.
    return [] { return T(); };
}

// Every code of the family, scan codes included, as users see them.
const std::vector<CodeRow>& table()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and both uses in the test see the same rows.
    static const std::vector<CodeRow> rows = {
        {make<DownloadFailedErrorCode>(), "DownloadFailed", "50001", "Downloading of the file failed"},
        {make<DownloadLockedErrorCode>(), "DownloadLocked", "50002",
         "Downloading of the file failed because the file is locked by another user"},
        {make<NoSyncFoldersErrorCode>(), "NoSyncFolders", "50003", "Warning: No Folders available for synchronization"},
        {make<UnexpectedServerResponseErrorCode>(), "UnexpectedServerResponse", "50004", "Unexpected server response"},
        {make<UnexpectedLargeServerResponseErrorCode>(), "UnexpectedLargeServerResponse", "50005",
         "Unexpected server response (Response is too large)"},
        {make<UnexpectedXMLNumberServerResponseErrorCode>(), "UnexpectedXMLNumberServerResponse", "50006",
         "Unexpected server response (Invalid XML response)"},
        {make<UnexpectedBadFSServerResponseErrorCode>(), "UnexpectedBadFSServerResponse", "50007",
         "Unexpected server response (Bad Data Record)"},
        {make<UnexpectedBadNumRecsServerResponseErrorCode>(), "UnexpectedBadNumRecsServerResponse", "50008",
         "Unexpected server response (Invalid Num Records)"},
        {make<ProtocolMismatchErrorCode>(), "ProtocolMismatch", "50009",
         "Server Protocol version mismatch! Please upgrade server and client to latest version"},
        {make<AccessCheckErrorErrorCode>(), "AccessCheckError", "50010", "Access Check Failure"},
        {make<FailedLocalCreateErrorCode>(), "FailedLocalCreate", "50011", "Failed Creating Local Path"},
        {make<FailedConflictCreateErrorCode>(), "FailedConflictCreate", "50012", "Failed Creating Local Conflict File"},
        {make<FailedMoveFileErrorCode>(), "FailedMoveFile", "50013", "Failed moving local file"},
        {make<FailedCopyFileErrorCode>(), "FailedCopyFile", "50014", "Failed copying local file"},
        {make<EndSyncFailureErrorCode>(), "EndSyncFailure", "50015", "Failed completing sync"},
        {make<IncompatibleServerErrorCode>(), "IncompatibleServer", "50016", "Incompatible Sever detected"},
        {make<FailedRemoteCreateErrorCode>(), "FailedRemoteCreate", "50017", "Failed Creating Remote Path"},
        {make<UploadFailedErrorCode>(), "UploadFailed", "50018", "Uploading of the file failed"},
        {make<UploadFailedQuotaErrorCode>(), "UploadFailedQuota", "50019", "Quota exceeded, Uploading of the file failed"},
        {make<EmptyFileListingErrorCode>(), "EmptyFileListing", "50020", "Empty Folder Listing"},
        {make<SkipFileBadCharsErrorCode>(), "SkipFileBadChars", "50021", "Bad characters in file name"},
        {make<SkipInvalidExtensionErrorCode>(), "SkipInvalidExtension", "50022", "Skipping file with bad extension"},
        {make<RemotePathNotExistErrorCode>(), "RemotePathNotExist", "50023", "Remote Path doesn't exist"},
        {make<SkipFileInUseErrorCode>(), "SkipFileInUse", "50024", "File in use by another application"},
        {make<SkipFileReadonlyErrorCode>(), "SkipFileReadonly", "50025", "File is read only"},
        {make<SkipFileRegexErrorCode>(), "SkipFileRegex", "50026", "File matches skip filter"},
        {make<SkipIgnoredLocalTopFilesErrorCode>(), "SkipIgnoredLocalTopFiles", "50027",
         "Skipping top level files or folders that are not inside a syncable folder"},
        {make<ApplyDeltaFailErrorCode>(), "ApplyDeltaFail", "50028", "Failed to apply delta record set, potential conflict"},
        {make<MissingFileForUploadErrorCode>(), "MissingFileForUpload", "50029", "File marked for upload is missing"},
        {make<SkipLargeBackupFileErrorCode>(), "SkipLargeBackupFile", "50032", "Skipping restricted backup files"},
        {make<SkipRestrictedFilenameErrorCode>(), "SkipRestrictedFilename", "50033",
         "Skipping file restricted by the server"},
    };
    return rows;
}

} // namespace

// The EXPECT checks do not stop the test, so one run reports every row that differs. For the row
// 50013 the full text must be "VQMX-50013-Failed moving local file".
TEST(SyncErrorCodes, EveryCodeHasItsNumberAndText)
{
    std::set<std::string> names;
    std::set<std::string> numbers;
    for (const CodeRow& row : table())
    {
        // Adds the row's number to any failure reported in this iteration; without it, a failed
        // comparison would not say which row it came from.
        SCOPED_TRACE(row.code);
        ErrorInfo info = row.make();
        EXPECT_EQ(row.name, info.getName());
        EXPECT_EQ(row.code, info.getNumber());
        EXPECT_EQ(row.message, info.getMessage());
        // The name is not part of what users see, and nothing is put between the pieces.
        EXPECT_EQ(std::string("VQMX-") + row.code + "-" + row.message, info.getCode());
        // A descriptor built from the three texts reads the same as the class.
        EXPECT_EQ(info.getCode(), ErrorInfo(row.name, row.code, row.message).getCode());
        // Both sets are filled from what the error reports, not from the row, so the checks after
        // the loop judge the classes themselves.
        names.insert(info.getName());
        numbers.insert(info.getNumber());
    }
    // 50001 to 50029 without a gap, then 50032 and 50033; no number or name twice.
    std::set<std::string> expected;
    // The upper bound is inclusive: this adds 29 numbers, and the two single inserts bring the
    // total to 31. A new code needs both a table row and an entry here.
    for (int n = 50001; n <= 50029; ++n) expected.insert(std::to_string(n));
    expected.insert("50032");
    expected.insert("50033");
    // Set equality ignores the order of the rows and fails on a missing number as well as on an
    // unexpected one.
    EXPECT_EQ(expected, numbers);
    // A set drops repeats, so two classes sharing a name would leave 30 names for 31 rows.
    EXPECT_EQ(table().size(), names.size());
}
