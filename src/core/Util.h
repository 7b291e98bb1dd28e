#pragma once
// Stateless helpers shared by every subsystem: path texts, special folders,
// files and processes, readable texts, identifiers, validators and markup.
// Failures are logged on logger "root" (the function's name directly followed
// by the text) and reported by the result unless a helper says otherwise.
#include <functional>
#include <string>
#include <vector>

#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Timespan.h>
#include <Poco/UUID.h>

// The text before the last "/" (the whole text when it holds none); "\" is not looked at.
std::string getPath(std::string path);
// True when text ends with ending; an empty ending always matches.
bool hasEnding(const std::string& text, const std::string& ending);
// The running executable's folder without a trailing "/", empty when unknown.
std::string getCurrentExecutablePath();
// Changes the working directory; a failure is logged with its errno.
void setWorkingDirectory(const std::string& dir);

namespace Varmel {
namespace Util {

// ---- Path texts. On input both "/" and "\" separate; built paths use "/".

// out = path without its trailing separators, plus one "/"; "" stays "".
void addEndingSeparator(const std::string& path, std::string& out);
// out = url with a "/" appended unless it already ends in one; "" stays "".
void addSeparatorToURL(const std::string& url, std::string& out);
// The server address as a line may show it: without the user part of its
// authority ("https://ann:pw@host:8443/x" gives "https://host:8443/x"),
// which holds a password when one is written there. An address without
// "://" loses what stands before an "@" in its first segment the same way.
std::string addressWithoutUser(const std::string& url);
// Removes one trailing "\" (a trailing "/" stays).
void removeEndingSeparator(std::string& path);
// Sets name to the last component and appends every folder before it, each
// followed by "/", to parent. Empty components are kept; "" changes nothing.
void splitFolder(const std::string& path, std::string& name, std::string& parent);
std::string getExtension(const std::string& path);
std::string convertPathToNative(const std::string& path);
std::string convertPathToNonNative(const std::string& path);
// Every separator becomes "//".
std::string convertPathToWindows(const std::string& path);
// False for the program's own data files, which are never synchronised.
bool isAllowedFile(const std::string& name);

// ---- Home, special and executable folders.

// The home directory without its trailing "/"; "" when the platform reports none.
std::string getUserHomePath();
// The home directory with exactly one trailing "/".
std::string getUserPath();
std::string getDesktopPath();
// These folders have no location on this platform: each gives "".
std::string getDocumentsPath();
std::string getMoviesPath();
std::string getMusicPath();
std::string getPicturesPath();
std::string getDownloadsPath();
std::string getMacAppPluginsFolderPath();
std::string getCurrentExePath();
// Makes the executable's folder the working directory and returns it.
std::string setWorkingDirectoryToExePath();

// ---- Files and processes.

// Creates dir and, for paths deeper than two levels, its missing parents.
void createDirectories(Poco::File dir);
// Position a stream at a byte offset from the start, in steps that fit the
// stream's relative seek. False when a step fails.
bool largeFileSeekg(Poco::FileInputStream* stream, long offset);
bool largeFileSeekp(Poco::FileOutputStream* stream, long offset);
// CRC-32 of length bytes from offset (-1: from the start / to the end of the
// file) as unsigned decimal text. False, with crc untouched, when the file is
// missing or cannot be read in full; a set stop flag ends reading early and
// gives the checksum of what was read.
bool getFileCRC(const std::string& path, std::string& crc, long offset, long length,
                volatile bool* stop);

// Starts a program with an argument vector (never through a shell).
typedef std::function<void(const std::string& command, const std::vector<std::string>& args)>
    ProcessLauncher;
// The absolute folder of the running program's executable; empty when the
// kernel does not tell it.
std::string programFolder();
// Opens url with "BrowserLaunchCommand" of "localconfig.xml" in the program's
// own folder (read by absolute path: the working directory may be anyone's
// folder), or with "xdg-open" when none is set. An empty launcher starts the
// real program; configPath names another file to read the command from.
void launchDefaultBrowser(const std::string& url);
void launchDefaultBrowser(const std::string& url, const ProcessLauncher& launch);
void launchDefaultBrowser(const std::string& url, const ProcessLauncher& launch, const std::string& configPath);
std::string getMacID();
bool setCustomPermissions(const std::string& path, bool flag);
bool isFixedDrive(const std::string& path);

// ---- Readable texts and local times.

std::string trim(const std::string& text);
// The decimal number at the start of text as strtol reads it (leading blanks
// and a sign allowed), held to the int range; 0 when there is none.
int leadingInt(const std::string& text);
// The pieces between single separators, empty ones kept ("a||" gives "a", "",
// ""); none for an empty text.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator);
std::string readableFileSize(long bytes, int precision);
// A type's name as the source spells it ("Poco::Net::ConnectionRefusedException")
// from the compiler's name of it (typeid's or Poco's className()); a name
// that cannot be read back is returned as it is.
std::string readableTypeName(const char* compilerName);
// An age such as "3 days ago", ended by a line feed.
std::string readableTimeSpan(const Poco::Timespan& span);
// UTC instants as local "YYYY-MM-DD hh:mm:ss" texts, using the offset in force
// at that instant. The text form throws Poco::SyntaxException on a bad text.
std::string localTimeStrFromUTCStr(const std::string& utc);
std::string localTimeStrFromUTCTime(const Poco::DateTime& utc);
// Local time as for example "Jun 7, 2021 02:05 PM".
std::string localNiceTimeStrFromUTCTime(const Poco::DateTime& utc);

// ---- Identifiers.

// The MD5 digest of text as a UUID: the same text always gives the same id.
Poco::UUID createUUIDFromString(const std::string& text);
// A fresh identifier, never equal to the one returned by the call before.
Poco::UUID generateUUID();
std::string getSHA1Hash(const std::string& text);
// Compares four-part versions a and b: with older, true when a < b; without,
// true when a > b. Anything that is not four parts gives false.
bool compareVersions(const std::string& a, const std::string& b, bool older);

// ---- Validators (ASCII only; the empty text passes the character classes).

bool isAlphaNumeric(const std::string& text);
bool isAlpha(const std::string& text);
bool isNumeric(const std::string& text);
bool isAlphaSpace(const std::string& text);
bool isAlphaNumericSpace(const std::string& text);
bool isEmailID(const std::string& text);
bool isValidPassword(const std::string& text);
// Media kinds by extension words anywhere in the text.
bool isAudio(const std::string& text);
bool isPicture(const std::string& text);
bool isVideo(const std::string& text);
bool isDoc(const std::string& text);

// ---- Markup and XML result documents.

std::string sanitizeSQL(const std::string& text);
// Removes every tag; with escape also escapes < > ( ) " '. "" on failure.
std::string sanitizeString(const std::string& text, bool escape);
// Removes attribute-less tags of script-capable and layout HTML elements;
// withSpan also removes span tags and breaks comment openers apart.
std::string cleanHTML(const std::string& text, bool withSpan);
std::string allowBROnly(const std::string& text);
std::string getXMLResult(const std::string& type, int result, const std::string& message);
std::string getXMLResult(const std::string& type, bool result, const std::string& message);
// Reads a document of getXMLResult back; false on a malformed document.
bool parseXMLResult(const std::string& document, std::string& type, bool& result,
                    std::string& message);

} // namespace Util
} // namespace Varmel
