// Share management: quick shares and their settings, who may use a share and
// how, public access, links, activity, upload forms and e-mail links, leaving
// a share, and the groups, profiles and profile settings a share dialog needs.
// Every request is one row of the table below.
#include <Poco/Message.h>
#include "connector/ExtensionRequest.h"
#include "connector/QSConnector.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"

namespace Quellstor {

namespace {

// Share requests are driven by one static table: a row gives endpoint, time-out, form fields,
// record type and log text, and each method only looks up its row and passes its arguments. Fields
// refer to arguments by index, so the wire order may differ from the parameter order, but changing
// an argument list means checking its row. Rows with a record type deliver records; rows with an
// empty one deliver the raw answer as a string. No row has a verdict attached, so results of
// changes reach the caller as command records. updateShare alone builds its body itself.
const std::vector<ExtensionForm>& shareTable()
{
    using Line = ExtensionForm::RequestLine;
    // function, endpoint, time-out, body fields (argument index), record (empty: raw answer), line when not logged in
    static const std::vector<ExtensionForm> table = {
        ExtensionForm("quickShare", VARMEL_QUICKSHARE, 90, {encoded("sharelocation=", 0)}, QUICKSHARE_RECORD,
                      "Not authenticated. Cannot Share")
            .loggingAnswer(" : ", Poco::Message::PRIO_INFORMATION),
        ExtensionForm("deleteShare", VARMEL_SHARE_DELETE, 90, {encoded("shareid=", 0)}, COMMAND_RECORD,
                      "Not authenticated. Cannot remove share id{0}"),
        ExtensionForm("getUserAccessForShare", VARMEL_SHARE_GET_USER_ACCESS, 90, {encoded("shareid=", 0)}, USER_RECORD,
                      "Not authenticated. Cannot get users access for share id:{0}"),
        ExtensionForm("getGroupAccessForShare", VARMEL_SHARE_GET_GROUP_ACCESS, 90, {encoded("shareid=", 0)},
                      GROUP_RECORD, "Not authenticated. Cannot get group access for share id: {0}"),
        ExtensionForm("getPrivateURLForEmail", VARMEL_SHARE_GET_PRIVATE_URL, 90, {encoded("shareid=", 0)}, "",
                      "Not authenticated. Cannot get private URL for email for share id: {0}"),
        ExtensionForm("getShareForId", VARMEL_SHARE_GET_FOR_ID, 90, {encoded("shareid=", 0)}, QUICKSHARE_RECORD,
                      "Not authenticated. Cannot get share for id: {0}"),
        ExtensionForm("getShareActivityForShare", VARMEL_GET_SHARE_ACTIVITIES_FOR_ID, 90, {encoded("shareid=", 0)},
                      SHAREACTVITY_RECORD, "Not authenticated. Cannot get share for id: {0}"),
        ExtensionForm("getShareForPath", VARMEL_SHARE_GET_FOR_PATH, 90, {encoded("path=", 0)}, QUICKSHARE_RECORD,
                      "Not authenticated. Cannot get share for path: {0}"),
        ExtensionForm("getShares", VARMEL_GET_SHARES, 90, {}, QUICKSHARE_RECORD,
                      "Not authenticated. Cannot retrieve shares."),
        ExtensionForm("getUploadForm", VARMEL_GET_UPLOAD_FORM, 90, {encoded("shareid=", 0)}, "",
                      "Not authenticated. Cannot Share"),
        ExtensionForm("getUrlForEmail", VARMEL_GET_URL_FOR_EMAIL, 90,
                      {encoded("shareid=", 0), encoded("&sharename=", 1)}, "",
                      "Not authenticated. Cannot get url for shareid: {0} name: {1}"),
        ExtensionForm("leaveShare", VARMEL_LEAVE_SHARE, 90, {encoded("path=", 0)}, COMMAND_RECORD,
                      "Not authenticated."),
        ExtensionForm("searchGroups", VARMEL_SEARCH_GROUPS, 90, {}, GROUP_RECORD, "Not authenticated."),
        ExtensionForm("searchProfile", VARMEL_SEARCH_PROFILE, 90, {encoded("filter=", 0)}, PROFILE_RECORD,
                      "Not authenticated."),
        ExtensionForm("setAllowPublicAccess", VARMEL_SET_ALLOW_PUBLIC_ACCESS, 90,
                      {encoded("shareid=", 0), unchanged("&allowpublicaccess=", 1), unchanged("&allowpublicupload=", 2),
                       unchanged("&allowpublicviewonly=", 3), unchanged("&allowpublicuploadonly=", 4)},
                      COMMAND_RECORD, "Not authenticated. Set allow public access failed."),
        ExtensionForm("addUserToShare", VARMEL_ADD_USER_TO_SHARE, 90, {encoded("userid=", 1), encoded("&shareid=", 0)},
                      COMMAND_RECORD, "Not authenticated. Cannot add user to share"),
        ExtensionForm("addGroupToShare", VARMEL_ADD_GROUP_TO_SHARE, 90,
                      {encoded("groupid=", 1), encoded("&shareid=", 0)}, COMMAND_RECORD,
                      "Not authenticated. Cannot add group to share"),
        ExtensionForm("deleteUserFromShare", VARMEL_DELETE_USER_FROM_SHARE, 90,
                      {encoded("userid=", 1), encoded("&shareid=", 0)}, COMMAND_RECORD,
                      "Not authenticated. Cannot delete user from share"),
        ExtensionForm("deleteGroupFromShare", VARMEL_DELETE_GROUP_FROM_SHARE, 90,
                      {encoded("groupid=", 1), encoded("&shareid=", 0)}, COMMAND_RECORD,
                      "Not authenticated. Cannot delete group from share"),
        ExtensionForm("getProfileSettings", VARMEL_GET_PROFILE_SETTINGS, 90, {}, PROFILESETTINGS_RECORD,
                      "getProfileSettingsNot authenticated."),
        ExtensionForm("requestCustomShareURL", VARMEL_SET_CUSTOM_URL_FOR_SHARE, 90,
                      {encoded("shareid=", 0), encoded("&oldsharelink=", 1), encoded("&newsharelink=", 2)},
                      COMMAND_RECORD, "Not authenticated. Cannot change share link")
            .requestLineAs(Line::Body, Poco::Message::PRIO_ERROR),
        // The permissions come as write, share, sync, download and go out as download, share, sync, write.
        ExtensionForm("setUserAccessForShare", VARMEL_SET_USER_ACCESS_FOR_SHARE, 90,
                      {encoded("shareid=", 0), encoded("&userid=", 1), unchanged("&download=", 6),
                       unchanged("&share=", 4), unchanged("&sync=", 5), unchanged("&write=", 3)},
                      COMMAND_RECORD, "Not authenticated. Cannot set user access for share"),
        ExtensionForm("setGroupAccessForShare", VARMEL_SET_GROUP_ACCESS_FOR_SHARE, 90,
                      {encoded("shareid=", 0), encoded("&groupid=", 1), unchanged("&download=", 6),
                       unchanged("&share=", 4), unchanged("&sync=", 5), unchanged("&write=", 3)},
                      COMMAND_RECORD, "Not authenticated. Cannot set group access for share"),
        ExtensionForm("removeUserFromShare", VARMEL_DELETE_USER_FROM_SHARE, 90,
                      {encoded("shareid=", 0), encoded("&userid=", 1)}, COMMAND_RECORD,
                      "Not authenticated. Cannot remove user from share"),
        // Its body depends on the flags: see updateShare.
        ExtensionForm("updateShare", VARMEL_UPDATE_SHARE, 120, {}, COMMAND_RECORD,
                      "Not authenticated. Cannot update share."),
        ExtensionForm("getSharePassword", VARMEL_GET_PASSWORD_FOR_SHARE, 120, {encoded("shareid=", 0)}, COMMAND_RECORD,
                      "Not authenticated. Cannot get share password.")
            .requestLineAs(Line::AddressOnly)
            .tracingStatus(),
    };
    // Built once on first use and kept for the life of the process, so the rows can be handed out
    // by reference.
    return table;
}

// The text passed in must equal the first argument of a row. A mistyped name compiles and shows up
// only when that method is called.
const ExtensionForm& row(const std::string& function)
{
    return ExtensionForm::find(shareTable(), function);
}

} // namespace

bool QSConnector::quickShare(const std::string& path, RecordList& records, RecordList& meta)
{
    // Records come first and metadata second, the same order as in into. The row also logs the
    // answer at information level.
    return ExtensionRequest(*this, row("quickShare"), {path}).into(records, meta);
}

bool QSConnector::deleteShare(const std::string& shareId, RecordList& records)
{
    // The server's reply to the deletion lands in records, so the caller can read the result and
    // message there.
    return ExtensionRequest(*this, row("deleteShare"), {shareId}).into(records);
}

bool QSConnector::getUserAccessForShare(const std::string& shareId, RecordList& records, RecordList& meta)
{
    // Passes the metadata of the answer on as well, which the matching call for groups does not.
    return ExtensionRequest(*this, row("getUserAccessForShare"), {shareId}).into(records, meta);
}

bool QSConnector::getGroupAccessForShare(const std::string& shareId, RecordList& records)
{
    // Uses the form of into that takes records alone, so metadata in the answer does not reach the
    // caller.
    return ExtensionRequest(*this, row("getGroupAccessForShare"), {shareId}).into(records);
}

bool QSConnector::getPrivateURLForEmail(const std::string& shareId, std::string& answer)
{
    // The row has an empty record type and the string form of into goes with it. Giving the row a
    // record type would mean changing this call and its parameter too.
    return ExtensionRequest(*this, row("getPrivateURLForEmail"), {shareId}).into(answer);
}

bool QSConnector::getShareForId(const std::string& shareId, RecordList& records)
{
    // Returns the same record type as quickShare, getShareForPath and getShares, so callers can
    // treat the results of all four alike.
    return ExtensionRequest(*this, row("getShareForId"), {shareId}).into(records);
}

bool QSConnector::getShareActivityForShare(const std::string& shareId, RecordList& records)
{
    // Sends the same single field as getShareForId; the endpoint and the record type make the
    // difference.
    return ExtensionRequest(*this, row("getShareActivityForShare"), {shareId}).into(records);
}

bool QSConnector::getShareForPath(const std::string& path, RecordList& records)
{
    // The path goes out as "path=" here, whereas quickShare sends it as "sharelocation=".
    return ExtensionRequest(*this, row("getShareForPath"), {path}).into(records);
}

bool QSConnector::getShares(RecordList& records)
{
    // The braces are an empty argument list. The row has no fields to match, so an index added
    // there would also need an argument here.
    return ExtensionRequest(*this, row("getShares"), {}).into(records);
}

bool QSConnector::getUploadForm(const std::string& shareId, std::string& answer)
{
    // Another raw answer: the text is given to the caller without being parsed into records.
    return ExtensionRequest(*this, row("getUploadForm"), {shareId}).into(answer);
}

bool QSConnector::getUrlForEmail(const std::string& shareId, const std::string& shareName, std::string& answer)
{
    // The second field brings its own "&", as the first one in a body has none: id 12 and name
    // Plans give "shareid=12&sharename=Plans". Both values are encoded, so a name may contain "&".
    return ExtensionRequest(*this, row("getUrlForEmail"), {shareId, shareName}).into(answer);
}

bool QSConnector::leaveShare(const std::string& path, RecordList& records)
{
    // The share is named by its path, not by an id as in most calls here.
    return ExtensionRequest(*this, row("leaveShare"), {path}).into(records);
}

bool QSConnector::searchGroups(RecordList& records)
{
    // Takes no filter, unlike searchProfile, so any narrowing down is left to the caller.
    return ExtensionRequest(*this, row("searchGroups"), {}).into(records);
}

bool QSConnector::searchProfile(const std::string& filter, RecordList& records)
{
    // The filter is encoded and otherwise passed on as it is; an empty one is not rejected here.
    return ExtensionRequest(*this, row("searchProfile"), {filter}).into(records);
}

// The four numbers become decimal text and are sent unchanged, without a range check. Id 12 with
// 1, 0, 0, 1 gives
// "shareid=12&allowpublicaccess=1&allowpublicupload=0&allowpublicviewonly=0&allowpublicuploadonly=1".
// All four have the same type, so a swapped pair would compile and set the wrong permission.
bool QSConnector::setAllowPublicAccess(const std::string& shareId, const int& publicAccess, const int& publicUpload,
                                       const int& publicViewOnly, const int& publicUploadOnly, RecordList& records)
{
    return ExtensionRequest(*this, row("setAllowPublicAccess"),
                            {shareId, std::to_string(publicAccess), std::to_string(publicUpload),
                             std::to_string(publicViewOnly), std::to_string(publicUploadOnly)})
        .into(records);
}

bool QSConnector::addUserToShare(const std::string& shareId, const std::string& userId, RecordList& records)
{
    // The share id is argument 0 but is sent second: share 12 and user 5 give
    // "userid=5&shareid=12". The indexes in the row do the reordering, so keep the arguments in
    // this order.
    return ExtensionRequest(*this, row("addUserToShare"), {shareId, userId}).into(records);
}

bool QSConnector::addGroupToShare(const std::string& shareId, const std::string& groupId, RecordList& records)
{
    // Same index order as addUserToShare, with the group id as argument 1.
    return ExtensionRequest(*this, row("addGroupToShare"), {shareId, groupId}).into(records);
}

bool QSConnector::deleteUserFromShare(const std::string& shareId, const std::string& userId, RecordList& records)
{
    // Goes to the same endpoint as removeUserFromShare. The two differ in field order and log
    // text, so a change to one endpoint use probably concerns both.
    return ExtensionRequest(*this, row("deleteUserFromShare"), {shareId, userId}).into(records);
}

bool QSConnector::deleteGroupFromShare(const std::string& shareId, const std::string& groupId, RecordList& records)
{
    // Groups have this one removal call; there is no second variant as there is for users.
    return ExtensionRequest(*this, row("deleteGroupFromShare"), {shareId, groupId}).into(records);
}

bool QSConnector::getProfileSettings(RecordList& records)
{
    // Sends no fields, so nothing in the form says whose settings are wanted.
    return ExtensionRequest(*this, row("getProfileSettings"), {}).into(records);
}

bool QSConnector::requestCustomShareURL(const std::string& shareId, const std::string& oldLink,
                                        const std::string& newLink, RecordList& records)
{
    // Both links are sent, the old one before the new one, and both are encoded because a link can
    // contain characters that separate form fields. This row asks for its request line to show the
    // body, at error priority.
    return ExtensionRequest(*this, row("requestCustomShareURL"), {shareId, oldLink, newLink}).into(records);
}

bool QSConnector::setUserAccessForShare(const std::string& shareId, const std::string& userId,
                                        const std::string& unused, const std::string& write,
                                        const std::string& share, const std::string& sync,
                                        const std::string& download, RecordList& records)
{
    // unused is argument 2, which no field of the row refers to, but it has to stay in the list:
    // without it write would move from index 3 to 2 and each permission would be read from the
    // wrong place. With write 1, share 0, sync 0 and download 1 the body ends in
    // "&download=1&share=0&sync=0&write=1".
    return ExtensionRequest(*this, row("setUserAccessForShare"), {shareId, userId, unused, write, share, sync, download})
        .into(records);
}

bool QSConnector::setGroupAccessForShare(const std::string& shareId, const std::string& groupId,
                                         const std::string& unused, const std::string& write,
                                         const std::string& share, const std::string& sync,
                                         const std::string& download, RecordList& records)
{
    // Follows the index layout of setUserAccessForShare, including the unused place, with the
    // group id as argument 1. Permission values are sent unencoded in both, so they must be plain
    // flag values.
    return ExtensionRequest(*this, row("setGroupAccessForShare"),
                            {shareId, groupId, unused, write, share, sync, download})
        .into(records);
}

bool QSConnector::removeUserFromShare(const std::string& shareId, const std::string& userId, RecordList& records)
{
    // Here the fields follow the argument order: share 12 and user 5 give "shareid=12&userid=5".
    return ExtensionRequest(*this, row("removeUserFromShare"), {shareId, userId}).into(records);
}

// The body is built by hand because the password and the validity date are present only in some
// calls, which a fixed field list cannot express. The other fields are sent each time, so the
// caller passes the current value of a setting it does not want to change.
bool QSConnector::updateShare(const std::string& shareId, const std::string& password, const std::string& shareName,
                              bool setPassword, bool notify, const std::string& sizeLimit,
                              const std::string& maxDownloads, const std::string& validityDate, RecordList& records)
{
    using Coding = FormBody::Coding;
    FormBody body;
    // The server's field hides notifications, so the flag is turned round: notify true sends 0 and
    // false sends 1. The size limit goes through an int, so a plain number leaves here whatever
    // the text held, and it needs no encoding; the download limit is passed on as encoded text.
    body.add("shareid=", shareId, Coding::Encoded)
        .add("&sharename=", shareName, Coding::Encoded)
        .add("&hidenotifications=", notify ? "0" : "1", Coding::Unchanged)
        .add("&sharesizelimit=", std::to_string(Varmel::Util::leadingInt(sizeLimit)), Coding::Unchanged)
        .add("&maxdownloads=", maxDownloads, Coding::Encoded);
    // The flag decides, not the text. With setPassword and an empty password the field is still
    // added; without the flag a given password is ignored.
    if (setPassword)
        body.add("&sharepassword=", password, Coding::Encoded);
    // An empty date leaves the field out. Otherwise a fixed time of noon is appended to the date,
    // through an add whose name part holds the text and whose value is empty. The caller therefore
    // passes the date without a time.
    if (!validityDate.empty())
        body.add("&validityperiod=", validityDate, Coding::Encoded).add(" 12:00:00", std::string(), Coding::Unchanged);
    ExtensionRequest request(*this, row("updateShare"), {shareId});
    // run gets the finished body, as the row has no fields of its own. On failure the method
    // returns here and records keeps its old content.
    if (!request.run(body))
        return false;
    // Moving is fine as request is local and is not read again.
    records = std::move(request.records());
    return true;
}

bool QSConnector::getSharePassword(const std::string& shareId, RecordList& records)
{
    // The reply is a command record and not a raw string, so the caller takes the password from
    // the records. The row asks for a request line with the address only and for the status to be
    // traced.
    return ExtensionRequest(*this, row("getSharePassword"), {shareId}).into(records);
}

} // namespace Quellstor
