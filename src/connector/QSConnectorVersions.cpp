// Stored versions of one server file: list them, delete one, download one into
// a local file, make one the live version.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/UUIDGenerator.h>
#include "connector/ExtensionRequest.h"
#include "connector/QSConnector.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

// The table is a local static, built on the first call and kept until the program ends, so the
// reference that row() hands on to a request stays valid. The rows differ in who decides on the
// answer: deleteVersion and makeFileVersionLive carry the shared verdict, getVersions names the
// record to collect, and downloadVersionedFile has an empty record name because its caller
// supplies a function that reads the body.
const std::vector<ExtensionForm>& versionTable()
{
    // result key, reason key, refusal gives, unclear answer gives, elapsed line after success, after anything
    // else, sets the last error
    const ExtensionVerdict versionChange{RESULT_KEY, MESSAGE_KEY, true, true, false, true, true};
    const std::string fileSubject = "[{0}/{1}] : ";
    // The numbers are positions in the argument list each method passes in braces, so {filePath,
    // fileName, fileId} must keep that order: 0 is the path, 1 the name, 2 the id. Three strings
    // in the wrong order would still compile.
    const std::vector<ExtensionField> versionFields = {encoded("filepath=", 0), encoded("&filename=", 1),
                                                       unchanged("&fileid=", 2)};
    // function, endpoint, time-out, body fields (argument index), record (empty: read by the request itself),
    // line when not logged in
    static const std::vector<ExtensionForm> table = {
        ExtensionForm("getVersions", VARMEL_GETFILEVERSIONS_COMMAND, 300,
                      {encoded("filepath=", 0), encoded("&filename=", 1)}, GET_VERSION_RECORD,
                      "Not authenticated. Cannot get file versions")
            .timed("Failed: No Authentication to get file versions", "Failed getVersions for: {0} {1}{e}",
                   fileSubject),
        ExtensionForm("deleteVersion", VARMEL_DELETEFILEVERSION_COMMAND, 300, versionFields, COMMAND_RECORD,
                      "Not authenticated. Cannot delete file version")
            .loggingAnswer(" : DATA = ", Poco::Message::PRIO_TRACE)
            .timed("Failed: No Authentication to delete file version", "Failed deleteVersion for: {0}/{1}{e}",
                   fileSubject)
            .judgedBy(versionChange, "{0}/{1} : delete version successful!"),
        ExtensionForm("downloadVersionedFile", VARMEL_DOWNLOADFILEVERSION_COMMAND, 300, versionFields, "",
                      "Not authenticated. Cannot download file version")
            .timed("Failed: No Authentication to download file version", "Failed downloadVersion for: {0}/{1}{e}",
                   fileSubject),
        ExtensionForm("makeFileVersionLive", VARMEL_MAKEFILEVERSIONLIVE_COMMAND, 300, versionFields, COMMAND_RECORD,
                      "Not authenticated. Cannot make file version live")
            .loggingAnswer(" : DATA = ", Poco::Message::PRIO_TRACE)
            .timed("Failed: No Authentication to make file version live",
                   "Failed make live verrsion for: {0}/{1}{e}", fileSubject)
            .judgedBy(versionChange, "{0}/{1} : make live version successful!"),
    };
    return table;
}

// The name must be spelled exactly as in the table; it is plain text, so the compiler does not
// notice a mismatch.
const ExtensionForm& row(const std::string& function)
{
    return ExtensionForm::find(versionTable(), function);
}

// The file a version is downloaded into before it replaces the target: beside
// the target, so that the final rename stays on one file system, and removed
// unless the download completed.
class PartFile
{
public:
    // Only works out the name; the file itself appears when the download is written. For the
    // target "/data/a.txt" the path becomes "/data/.a.txt.", then a random UUID, then ".part". The
    // random piece keeps two downloads to the same target from writing into one part file.
    explicit PartFile(const std::string& target) : m_target(target)
    {
        Poco::Path path(target);
        path.setFileName("." + path.getFileName() + "." +
                         Poco::UUIDGenerator::defaultGenerator().createRandom().toString() + ".part");
        m_path = path.toString();
    }
    // Runs on every way out of the download, an early return or an exception included, and does
    // nothing once commit() has succeeded.
    ~PartFile()
    {
        if (m_committed)
            return;
        // The destructor may run while another exception is unwinding, and one that left it would
        // end the program. A part file that cannot be removed therefore stays behind without a
        // message.
        try
        {
            Poco::File file(m_path);
            // The save may have failed before it created the file, and remove() throws for a
            // missing one.
            if (file.exists())
                file.remove();
        }
        catch (const Poco::Exception&)
        {
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const std::string& path() const { return m_path; }
    void commit()
    {
        // The rename replaces an existing target in one step, so a reader finds either the old
        // content or the complete new one. The flag is set only afterwards: if the rename throws,
        // the destructor still removes the part file.
        Poco::File(m_path).renameTo(m_target);
        m_committed = true;
    }

private:
    std::string m_target;
    std::string m_path;
    bool m_committed = false;
};

// Reads the rest of an answer and throws it away in blocks of 8192 bytes, so its size does not
// matter for memory. On a connection that is kept open, the next answer can be read only after
// this body has been taken off it.
void drain(std::istream& in)
{
    Poco::NullOutputStream sink;
    Poco::StreamCopier::copyStream(in, sink, 8192);
}

} // namespace

// The two lists change places here: the parameters name meta first, into() takes versions first.
// Both have the same type, so a swap would compile and fill the wrong lists.
bool QSConnector::getVersions(const std::string& filePath, const std::string& fileName, RecordList& meta,
                              RecordList& versions, std::string& errText)
{
    return ExtensionRequest(*this, row("getVersions"), {filePath, fileName}, &errText).into(versions, meta);
}

bool QSConnector::deleteVersion(const std::string& filePath, const std::string& fileName, const std::string& fileId,
                                std::string& errText)
{
    return ExtensionRequest(*this, row("deleteVersion"), {filePath, fileName, fileId}, &errText).run();
}

// Hands the request a function that receives the answer's head and body stream. That function
// captures the parameters by reference, so it may only be called while this method is running.
bool QSConnector::downloadVersionedFile(const std::string& filePath, const std::string& fileName,
                                        const std::string& fileId, const std::string& localPath,
                                        std::string& errText)
{
    const auto save = [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
        const int status = static_cast<int>(response.getStatus());
        if (status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT)
        {
            // A failed or short download leaves the file that was there before.
            PartFile part(localPath);
            // getContentLength64() gives -1 when the answer states no length. On failure the
            // return destroys part, which removes whatever was written so far.
            if (!saveResponseToFile(in, part.path(), -1, static_cast<long>(response.getContentLength64()), errText,
                                    nullptr))
                return false;
            // Reached only after the save reported success; until this line the target has not
            // been touched.
            part.commit();
            return true;
        }
        if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
        {
            log().error("downloadVersionedFile : Invalid Credentials");
            drain(in);
            errText = "Failed: Got Server Unauthorized Error. No Authentication to Download File";
            return false;
        }
        // Any status other than 200, 206 and 401 ends here, for example 404 or 500. The number
        // goes to the log only, while errText gets a fixed sentence.
        log().error("downloadVersionedFile : Bad HTTP Status: " + std::to_string(status));
        drain(in);
        errText = "Failed: Bad HTTP Status for Download File";
        return false;
    };
    // The request needs a name because rowBody() and run() must work on the same object: the first
    // supplies the body that the second sends.
    ExtensionRequest request(*this, row("downloadVersionedFile"), {filePath, fileName, fileId}, &errText);
    return request.run(request.rowBody(), save);
}

bool QSConnector::makeFileVersionLive(const std::string& filePath, const std::string& fileName,
                                      const std::string& fileId, std::string& errText)
{
    return ExtensionRequest(*this, row("makeFileVersionLive"), {filePath, fileName, fileId}, &errText).run();
}

} // namespace Quellstor
