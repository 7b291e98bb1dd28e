/*
 * Gathers the literal texts that requests are built from and answers and settings are matched
 * against, so both ends of an exchange use one spelling. Each constant is a std::string built at
 * start-up, with one copy in the whole program. The groups overlap in their values: the same text
 * can be a record name in one group and a key or a result in another. A constant therefore has to
 * be chosen by the place where it is used, not by its text.
 */
#pragma once
// The server interface's vocabulary: request paths, record element names,
// answer and settings keys, remote-management codes and compared values.
// Inline variables: every file that includes this header sees them initialised
// before its own globals.
#include <string>

namespace Quellstor {

// Request paths, joined to the server's base address. The status path carries its query;
// the upload path is a prefix that the application name and further query fields follow.
inline const std::string VARMEL_REQUEST_DEVICE_ACCESS_COMMAND = "/core/requestdeviceaccess";
inline const std::string VARMEL_LOGINGUEST_COMMAND = "/core/loginguest";
inline const std::string VARMEL_REGISTER_RMC_COMMAND = "/core/registerclientforrmc";
inline const std::string VARMEL_2FALOGIN_COMMAND = "/core/2falogin";
inline const std::string VARMEL_GETAUTHENTICATIONINFO_COMMAND = "/core/getauthenticationinfo";
inline const std::string VARMEL_AUTHENTICATEPROFILE_COMMAND = "/core/authenticateprofile";
// The "?" is already there, so a further field has to be joined with "&". A second "?" would
// become part of the value of nousage.
inline const std::string VARMEL_GETSYSTEMSTATUS_COMMAND = "/core/getsystemstatus?nousage=0";
inline const std::string VARMEL_GETPLUGINLAUNCHLIST_COMMAND = "/core/getpluginlaunchlist";
inline const std::string VARMEL_GET_RMC_COMMANDS = "/core/getrmccommands";
inline const std::string VARMEL_ACK_RMC_COMMANDS = "/core/ackrmccommands";
inline const std::string VARMEL_GETRANDOMPASSWORD_COMMAND = "/core/getrandompassword";
inline const std::string VARMEL_SERVERTS = "/core/serverts";
inline const std::string VARMEL_GETFILELIST_COMMAND = "/core/getfilelist";
inline const std::string VARMEL_FILEINFO_COMMAND = "/core/fileinfo";
inline const std::string VARMEL_FILELOCKINFO_COMMAND = "/core/getfilelockinfo";
inline const std::string VARMEL_DOWNLOADFILE_COMMAND = "/core/downloadfile";
// Ends in "=" so that the application name follows directly: adding "explorer" gives
// "/upload?appname=explorer", and the next field starts with "&". This is the one path that lies
// under neither /core nor /app.
inline const std::string VARMEL_UPLOADFILE_COMMAND = "/upload?appname=";
// From here to VARMEL_PATHEXISTS_COMMAND the paths belong to the explorer application. The segment
// is written out in each of them, so changing EXPLORER_NAME does not change these requests.
inline const std::string VARMEL_DELETE_COMMAND = "/app/explorer/deletefile";
inline const std::string VARMEL_COPYFILE_COMMAND = "/app/explorer/copyfile";
// This constant and the next differ by one word but name two different requests, "renamefile" and
// "renameormove". Both are plain strings, so the compiler cannot notice when one is used for the
// other.
inline const std::string VARMEL_RENAME_FILE_COMMAND = "/app/explorer/renamefile";
inline const std::string VARMEL_RENAME_COMMAND = "/app/explorer/renameormove";
inline const std::string VARMEL_CREATEFOLDER_COMMAND = "/app/explorer/createfolder";
inline const std::string VARMEL_PATHEXISTS_COMMAND = "/app/explorer/fileexists";
inline const std::string VARMEL_GETACCESSDETAILSFORPATH_COMMAND = "/core/getaccessdetailsforpath";
inline const std::string VARMEL_LOCK_FILE_COMMAND = "/core/lock";
inline const std::string VARMEL_UNLOCK_FILE_COMMAND = "/core/unlock";
inline const std::string VARMEL_GETALLFAVORITELISTS_COMMAND = "/core/getallfavoritelists";
inline const std::string VARMEL_GETFAVORITESINLIST_COMMAND = "/core/getfavoritesinlist";
inline const std::string VARMEL_APPLYACL_COMMAND = "/core/applyacl";
inline const std::string VARMEL_SHARE_GET_SHAREDLINK = "/core/getsharedlink";
inline const std::string VARMEL_LOGINPROFILE_COMMAND = "/core/loginprofile";

// Share requests.
inline const std::string VARMEL_QUICKSHARE = "/app/trelvask/quickshare";
// Only this path and the quick share above go through the trelvask application; the other share
// requests are under /core. A path must therefore not be put together from a common share prefix.
inline const std::string VARMEL_UPDATE_SHARE = "/app/trelvask/updateshare";
inline const std::string VARMEL_SHARE_DELETE = "/core/deleteshare";
inline const std::string VARMEL_SHARE_GET_USER_ACCESS = "/core/getuseraccessforshare";
inline const std::string VARMEL_SHARE_GET_GROUP_ACCESS = "/core/getgroupaccessforshare";
// Not the same request as VARMEL_GET_URL_FOR_EMAIL further down: the path here has "private" in
// it, the other does not.
inline const std::string VARMEL_SHARE_GET_PRIVATE_URL = "/core/getprivateurlforemail";
inline const std::string VARMEL_SHARE_GET_FOR_ID = "/core/getshareforid";
inline const std::string VARMEL_GET_SHARE_ACTIVITIES_FOR_ID = "/core/getshareactivityforshare";
inline const std::string VARMEL_SHARE_GET_FOR_PATH = "/core/getshareforpath";
inline const std::string VARMEL_GET_SHARES = "/core/getshares";
inline const std::string VARMEL_GET_UPLOAD_FORM = "/core/getuploadform";
inline const std::string VARMEL_GET_URL_FOR_EMAIL = "/core/geturlforemail";
inline const std::string VARMEL_LEAVE_SHARE = "/core/leaveshare";
inline const std::string VARMEL_SEARCH_GROUPS = "/core/searchgroups";
inline const std::string VARMEL_SEARCH_PROFILE = "/core/searchprofiles";
// Adding to a share, deleting from it, and getting and setting access each come as a pair, one
// path for users and one for groups. A change to how one of a pair is called usually concerns its
// twin.
inline const std::string VARMEL_ADD_USER_TO_SHARE = "/core/addusertoshare";
inline const std::string VARMEL_ADD_GROUP_TO_SHARE = "/core/addgrouptoshare";
inline const std::string VARMEL_DELETE_USER_FROM_SHARE = "/core/deleteuserfromshare";
inline const std::string VARMEL_DELETE_GROUP_FROM_SHARE = "/core/deletegroupfromshare";
inline const std::string VARMEL_GET_PROFILE_SETTINGS = "/core/getprofilesettings";
inline const std::string VARMEL_SET_USER_ACCESS_FOR_SHARE = "/core/setuseraccessforshare";
inline const std::string VARMEL_GET_PASSWORD_FOR_SHARE = "/core/getsharepassword";
inline const std::string VARMEL_SET_ALLOW_PUBLIC_ACCESS = "/core/setallowpublicaccess";
inline const std::string VARMEL_SET_GROUP_ACCESS_FOR_SHARE = "/core/setgroupaccessforshare";
// The path says "updatesharelink", not what the constant's name suggests. To find such a request
// in a server log, search for the path.
inline const std::string VARMEL_SET_CUSTOM_URL_FOR_SHARE = "/core/updatesharelink";
// The same path as VARMEL_SHARE_GET_USER_ACCESS above, so if the server's path changes, both
// constants have to change together.
inline const std::string VARMEL_GET_USER_ACCESS_FOR_SHARE = "/core/getuseraccessforshare";

// Search, metadata, e-mail, file version and document-rights requests.
inline const std::string VARMEL_DOSEARCH_COMMAND = "/core/dosearch";
inline const std::string VARMEL_GETAVAILABLEMETADATASETS_COMMAND = "/core/getavailablemetadatasets";
// Here too the path is worded differently from the constant: "getmetadatavalues". The same goes
// for "saveattributevalues" three constants below.
inline const std::string VARMEL_GETASSOCIATEDMETADATASETS_COMMAND = "/core/getmetadatavalues";
inline const std::string VARMEL_ADDMETADATASETTOFILEOBJECT_COMMAND = "/core/addsettofileobject";
inline const std::string VARMEL_REMOVEMETADATASETFROMFILEOBJECT_COMMAND = "/core/removesetfromfileobject";
inline const std::string VARMEL_SAVEMETADATASETTOFILEOBJECT_COMMAND = "/core/saveattributevalues";
inline const std::string VARMEL_SEARCHMETADATASETS_COMMAND = "/core/getmetadatasetsforsearch";
inline const std::string VARMEL_SENDEMAIL_COMMAND = "/core/sendemail";
inline const std::string VARMEL_SENDSHARETOEMAIL_COMMAND = "/core/sendsharetoemail";
inline const std::string VARMEL_CREATE_PROFILE_ONINVITE_COMMAND = "/core/createprofileoninvite";
inline const std::string VARMEL_GETFILEVERSIONS_COMMAND = "/core/getversions";
inline const std::string VARMEL_DELETEFILEVERSION_COMMAND = "/core/deleteversion";
// Separate from VARMEL_DOWNLOADFILE_COMMAND: a stored version is fetched through its own path, not
// through an extra field on the ordinary download.
inline const std::string VARMEL_DOWNLOADFILEVERSION_COMMAND = "/core/downloadversionedfile";
inline const std::string VARMEL_MAKEFILEVERSIONLIVE_COMMAND = "/core/makeversionlive";
inline const std::string VARMEL_DRMACCESS = "/core/drmaccess";

// Names of the elements that form one record in a server answer.
inline const std::string COMMAND_RECORD = "command";
inline const std::string ENTRY_RECORD = "entry";
inline const std::string STATUS_RECORD = "status";
inline const std::string PLUGIN_RECORD = "plugin";
inline const std::string AUTHENTICATIONINFO_RECORD = "info";
inline const std::string RMC_COMMAND_RECORD = "rmc_command";
inline const std::string PERMISSION_RECORD = "permission";
inline const std::string FAVORITELIST_RECORD = "favoritelist";
// The same element name as ENTRY_RECORD. The element alone does not tell which kind of entry it
// is, so the reader has to know which request was answered.
inline const std::string FAVORITEENTRY_RECORD = "entry";
inline const std::string ACL_RECORD = "acl";
inline const std::string SYNC_RECORD = "record";
inline const std::string QUICKSHARE_RECORD = "share";
inline const std::string USER_RECORD = "user";
inline const std::string GROUP_RECORD = "group";
// PROFILE_KEY has this same text as a settings key. The two are kept apart so that one can change
// without the other.
inline const std::string PROFILE_RECORD = "profile";
inline const std::string AVLBL_METADATA_RECORD = "metadataset";
// "metadataset" is the beginning of this name, so elements must be compared by their whole name. A
// prefix test for the available sets would also match the associated ones.
inline const std::string ASSO_METADATA_RECORD = "metadatasetvalue";
inline const std::string GET_VERSION_RECORD = "version";
inline const std::string SHAREACTVITY_RECORD = "shareactivity";
// Begins with the text of PROFILE_RECORD, just as "shareactivity" begins with that of
// QUICKSHARE_RECORD; here too only a comparison of whole names tells them apart.
inline const std::string PROFILESETTINGS_RECORD = "profilesettings";
inline const std::string SHAREEMAIL_RECORD = "emailstatus";
inline const std::string DRM_RECORD = "drm";
inline const std::string ACCOUNT_RECORD = "account";
inline const std::string CONFIG_RECORD = "config";

// Account and login settings.
inline const std::string URL_KEY = "url";
inline const std::string PROFILE_KEY = "profile";
inline const std::string PASSWORD_KEY = "password";
inline const std::string SHA1_PASSWORD_KEY = "sha1password";
inline const std::string REMOTEANS_KEY = "remoteans";
// A key under which a code is kept, not one of the result values. Those are the DEV_AUTH and
// DEVAUTH constants ending in _VALUE.
inline const std::string DEV_AUTH_CODE_KEY = "devauthcode";
inline const std::string SSO_COOKIE_KEY = "ssocookie";
inline const std::string LOGINMODE_KEY = "loginmode";

// Connection settings.
inline const std::string HTTP_PROXY_HOST = "httpproxyhost";
// The port is text like every other setting here and needs converting before use as a number. The
// related key HTTP_PROXY_ENABLED stands further down, among the further settings keys.
inline const std::string HTTP_PROXY_PORT = "httpproxyport";
inline const std::string HTTP_PROXY_USER = "httpproxyuser";
inline const std::string HTTP_PROXY_PASSWORD = "httpproxypassword";
inline const std::string CHECK_LOCKED_BEFORE_FILE_UPLOAD = "checklockedbeforeupload";

// Answer fields and server status.
inline const std::string RESULT_KEY = "result";
inline const std::string MESSAGE_KEY = "message";
inline const std::string API_LEVEL_KEY = "apilevel";
// Date and time formats have a key each, and DATE_TIME_FORMAT further down is a third, separate
// key. Writing one does not update the others.
inline const std::string DATE_FORMAT = "dateformat";
inline const std::string TIME_FORMAT = "timeformat";

// Server policies and folder names, copied from the server status into the settings.
inline const std::string DISABLE_MYFILES_KEY = "disablemyfiles";
inline const std::string NETWORKFOLDER_NAME_KEY = "networkfoldername";
inline const std::string TEAMFOLDER_NAME_KEY = "teamfoldername";
inline const std::string TEAMFOLDER_ACCOUNT_KEY = "teamfolderaccount";
inline const std::string UPLOAD_RESTRICTIONS = "uploadrestrictions";
// Begins with the whole text of UPLOAD_RESTRICTIONS, so a search by prefix for that key would find
// this one as well.
inline const std::string UPLOAD_RESTRICTIONS_FILENAMES = "uploadrestrictionsfilename";
inline const std::string DISABLEDOTDOT = "disabledotdot";
inline const std::string BACKUP_RESTRICTIONS = "backuprestrictions";
// The stored key is "backupsizelimit". Anyone looking through a settings file has to search for
// that text, not for the constant's name.
inline const std::string BACKUP_UPLOADLIMIT = "backupsizelimit";
inline const std::string ALLOWED_FILELIST = "allowedfilelist";

// Remote management: registration settings, command record fields and command codes
// (compared with the record's "remote_command_id").
inline const std::string RMC_CLIENT_ID = "RMC_CLIENT_ID";
// The registration settings, RMC_CLIENT_ID included, are stored in capitals exactly as their
// constants are spelled. The record fields after them are lower case, so a case-sensitive lookup
// cannot treat both groups alike.
inline const std::string RMC_CLIENT_DISP_NAME = "RMC_CLIENT_DISP_NAME";
inline const std::string RMC_CLIENT_APP_VERSION = "RMC_CLIENT_APP_VERSION";
inline const std::string RMC_CLIENT_OS_TYPE = "RMC_CLIENT_OS_TYPE";
inline const std::string RMC_CLIENT_OS_VERSION = "RMC_CLIENT_OS_VERSION";
inline const std::string RMC_CLIENT_TYPE = "RMC_CLIENT_TYPE";
// A command record has two identifiers. This one is separate from "remote_command_id", which holds
// the code to compare with the constants below.
inline const std::string RMC_COMMAND_RID_KEY = "rid";
inline const std::string RMC_COMMAND_ID_KEY = "remote_command_id";
inline const std::string RMC_PAYLOAD_KEY = "payload";
inline const std::string RMC_LEVEL_KEY = "rmclevel";
// From here on the constants are codes held as text, even where the name ends in _KEY. Compare
// them as strings with the value of "remote_command_id"; they are not names to look up.
inline const std::string RMC_DISPLAY_MESSAGE_KEY = "10000";
inline const std::string RMC_WIPE_AND_ABORT_LOGIN_KEY = "10001";
inline const std::string RMC_LOGIN_BLOCKED_KEY = "10002";
// The codes are not consecutive: they go from 10002 to 10008 and then to 10012. Test for each one
// by itself and not by a range, and allow for a code that equals none of them.
inline const std::string RMC_MOBILE_HIDEOPENWITH_KEY = "10008";
inline const std::string RMC_SEND_LOGS = "10012";
inline const std::string RMC_APPLY_CONFIG = "10013";

// Further settings keys.
inline const std::string HARD_DELETE_KEY = "harddelete";
inline const std::string CACHE_LOCATION = "cachelocation";
// A key of its own beside REMOTEANS_KEY; clearing one leaves the other in the settings. The same
// holds for SHA1_PASSWORD_KEY and PASSWORD_KEY.
inline const std::string SHA1_REMOTEANS_KEY = "sha1remoteans";
inline const std::string MOUNTPOINT_KEY = "mountpoint";
inline const std::string MOUNTPOINTOVERRIDE_KEY = "mountpointoverride";
// The unit is part of the key. DEFAULT_STORAGE_SIZE_KEY_IN_GB further down uses gigabytes, so the
// two numbers cannot be compared without converting one of them.
inline const std::string MAX_DOWNLOAD_SIZE_IN_MB = "maxdownloadsizeinmb";
inline const std::string LOCK_ON_UPDATE = "lockonupdate";
inline const std::string ALLOW_THUMBS_DB_UPLOAD = "allowthumbsdbupload";
// Some switches in this group are worded as "disable" and others as "enabled", so the same value
// "1" can have opposite senses. Check the wording of a key before choosing its default.
inline const std::string DISABLE_AUTO_LOGIN = "disableautologin";
inline const std::string MULTIMOUNT = "multimount";
inline const std::string DRIVE_IPC_PORT = "driveipcport";
inline const std::string AUTO_CHECK_FOR_UPDATES = "autocheckforupdates";
inline const std::string MACADDRESS = "macaddress";
inline const std::string HIGH_LATENCY_MODE = "hightlatencymode";
inline const std::string MUTE_MESSAGES = "mutemessages";
inline const std::string OFFICE_HELPER_DISABLED = "officehelperdisabled";
inline const std::string SHOW_DASHBOARD_ON_STARTUP = "showdashboardonstartup";
inline const std::string RECOVERED_LOCATION = "recoveredlocation";
inline const std::string DISABLE_PRECACHING = "disableprecaching";
inline const std::string DISABLE_RECOVERING = "disablerecovering";
inline const std::string DISABLE_LOCK_EXPIRATION = "disablelockexpiration";
inline const std::string OPEN_EXPLORER_ON_STARTUP = "openexploreronstartup";
inline const std::string CRASH_TEST = "crashtest";
inline const std::string HTTP_PROXY_ENABLED = "httpproxyenabled";
inline const std::string DEFAULT_STORAGE_SIZE_KEY_IN_GB = "drivedefaultstorageingb";
inline const std::string USE_UNIQUE_MOUNT_LABEL = "useuniquemountlabel";
inline const std::string SSL_VERIFY = "sslverify";
inline const std::string SSL_LEVEL = "ssllevel";
inline const std::string CURRENT_LANGUAGE = "currentlanguage";
inline const std::string LOCAL_RECORD = "localrecord";
inline const std::string MOVETO_RECYCLEBIN = "movetorecyclebin";
inline const std::string DATE_TIME_FORMAT = "datetimeformat";

// File-entry fields and client information.
inline const std::string TYPE_KEY = "type";
inline const std::string PATH_KEY = "path";
// Four fields have a twin with "pending_" in front: path, dirpath, name and fullfilename. Renaming
// one of them on the server side would call for the same change in its twin.
inline const std::string PENDING_PATH_KEY = "pending_path";
inline const std::string INVALIDATE_KEY = "invalidate";
inline const std::string DIRPATH_KEY = "dirpath";
inline const std::string PENDING_DIRPATH_KEY = "pending_dirpath";
inline const std::string NAME_KEY = "name";
inline const std::string PENDING_NAME_KEY = "pending_name";
inline const std::string SHORT_NAME_KEY = "shortname";
inline const std::string EXT_KEY = "ext";
inline const std::string ISROOT_KEY = "isroot";
inline const std::string ISVIRTUAL_ROOT_KEY = "isvirtualroot";
inline const std::string FULLFILENAME_KEY = "fullfilename";
inline const std::string PENDING_FULLFILENAME_KEY = "pending_fullfilename";
inline const std::string SIZE_KEY = "size";
inline const std::string FULL_SIZE_KEY = "fullsize";
inline const std::string MODIFIED_KEY = "modified";
// The text is just "id", which says nothing about its owner. It has meaning only together with the
// record it is read from.
inline const std::string FAVORITEID_KEY = "id";
inline const std::string MODIFIED_EPOCH_KEY = "modifiedepoch";
// "modified", "modifiedepoch" and this key each begin with the one before, so fields have to be
// found by their whole name. The two epoch fields are distinct and should not be swapped.
inline const std::string MODIFIED_EPOCH_KEY_UTC = "modifiedepochutc";
inline const std::string CANUPLOAD_KEY = "canupload";
inline const std::string CANRENAME_KEY = "canrename";
// The only name in this group written in capitals; a case-sensitive lookup for "os" misses it.
inline const std::string OS_KEY = "OS";
inline const std::string SIZE_LIMIT_KEY = "sizelimit";
inline const std::string STORAGE_USAGE_KEY = "storageusage";
inline const std::string APPVERSION_KEY = "appversion";
inline const std::string BASEVERSION_KEY = "baseversion";
inline const std::string PRIVATEIP_KEY = "privateip";
inline const std::string ISUSB_KEY = "isusb";

// Values compared with the result field of an answer.
inline const std::string SUCCESS_VALUE = "1";
inline const std::string REMOTE_LOGIN_REQ_VALUE = "2";
inline const std::string TWO_FA_LOGIN_REQ_VALUE = "3";
// Compare the whole text: a test of the first character alone would take "10" for "1".
inline const std::string DEV_AUTH_SESSION_TIMEOUT_VALUE = "10";
inline const std::string DEV_AUTH_INVALID_VALUE = "0";
// Equal to SUCCESS_VALUE, and the next constant equals REMOTE_LOGIN_REQ_VALUE. A result of "1" is
// thus success in one kind of answer and a request for approval in another, so the request that
// was sent must decide which constants to compare with.
inline const std::string DEVAUTH_USER_APPROVAL_REQ_VALUE = "1";
inline const std::string DEVAUTH_ADMIN_APPROVAL_REQ_VALUE = "2";

// Reserved characters handed to Poco::URI::encode whenever a value goes into a request address.
inline const std::string URL_SPECIAL_CHARS = "#:?/\\$@!^&*()-;'><=+";

// Platform tags and names.
inline const std::string DIR_TYPE_VALUE = "dir";
// The five platform tags repeat their constant's name without "_VALUE", in capitals. The names
// after them are lower case.
inline const std::string VARMEL_PLUG_VALUE = "VARMEL_PLUG";
inline const std::string VARMEL_WIN32_VALUE = "VARMEL_WIN32";
inline const std::string VARMEL_LINUX_VALUE = "VARMEL_LINUX";
inline const std::string VARMEL_DARWIN_VALUE = "VARMEL_DARWIN";
inline const std::string VARMEL_CLOUD_VALUE = "VARMEL_CLOUD";
// This word and the next also occur as path segments in the requests above, but there they are
// written out. Changing them here leaves those paths as they are.
inline const std::string TRELVASK_NAME = "trelvask";
inline const std::string EXPLORER_NAME = "explorer";
inline const std::string MEM_DB = "memorydatabase";

// File and product keys.
inline const std::string VARMEL_CONFIG = "config.xml";
// Like VARMEL_CONFIG, a bare file name: the folder has to be joined in front of it. The three
// constants after it are keys, not files.
inline const std::string VARMEL_CUSTOM = "custom.xml";
inline const std::string PRODUCTNAME = "productname";
inline const std::string UPDATEURL = "updateurl";
inline const std::string SUPPORTURL = "supporturl";

} // namespace Quellstor
