/*
 * Supplies the defaults as inline constants, so all files that include it share one object per
 * name and none has to define them. Every value is a std::string, flags and counts included, so
 * code that needs a number must convert it first.
 */
#pragma once
// Platform defaults: file and folder names, log settings, certificate files and
// service addresses.
#include <string>

namespace Varmel {
namespace Defs {
namespace Defaults {

inline const std::string APPNAME = "Varmel";
inline const std::string MESSAGEVERSION = "0.0.0.1";
inline const std::string APPROOT = "approot";
inline const std::string LOGROOT = "logs";
inline const std::string LOGFILE = "varmel.log";
inline const std::string ERRORLOGROOT = "errorlogs";
inline const std::string PLUGINDATADIR = "plugindata";
inline const std::string USERDATADIR = "userdata";
// This is the spelling Poco's logger knows; its level parser throws on an unknown name.
inline const std::string LOGLEVEL = "information";
// As text, "true" or "01" equals neither of these two.
inline const std::string TRUEVAL = "1";
inline const std::string FALSEVAL = "0";
// The four certificate names carry no folder; used as they stand, they resolve against the working
// directory.
inline const std::string CLIENTCA = "clientca.pem";
inline const std::string CLIENTCERT = "clientcert.pem";
inline const std::string SERVERCA = "serverca.pem";
inline const std::string SERVERCERT = "servercert.pem";
inline const std::string RESOURCES = "resources.zip";
inline const std::string WEBACCESS = "all";
// Number and unit share one string, the form Poco's FileChannel takes for its purge age.
inline const std::string KEEPLOG = "1 days";
inline const std::string PURGECOUNT = "5";
inline const std::string NETWORKSPEEDLIMIT = "0";
inline const std::string DEFAULTLANGUAGE = "english";

// Service addresses.
inline const std::string PLUGINLISTURL = "";
inline const std::string EMAILINVITEURL = "";
inline const std::string RSSURL = "";
inline const std::string DOMAINLISTURL = "";
inline const std::string RELAYSERVICEURL = "https://relay.varmel.example/api/relay/getrelay.php";
inline const std::string DSBASEURL = "https://ds.varmel.example/api/ds/varmelds.php";
inline const std::string PRODUCTURL = "http://www.varmel.example";
// A bare host name without a scheme, unlike the addresses above, so it cannot be used as a URL by
// itself.
inline const std::string BUGREPORTHOST = "bugs.varmel.example";

} // namespace Defaults
} // namespace Defs
} // namespace Varmel
