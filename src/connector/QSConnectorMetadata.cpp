// Metadata sets of a server path: the sets that can be attached, the attached
// ones with their values and the ones a search can use; attaching, detaching
// and saving attribute values. All are timed requests with an error text.
#include "connector/ExtensionRequest.h"
#include "connector/QSConnector.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

// Each metadata call is one row of a static table, found by function name, and an ExtensionRequest
// built from the connector, that row, the call's arguments and the caller's error text. A field
// names its argument by index, so the order of the argument list in each method has to match the
// indexes in its row. The three reading calls hand the parsed records and their metadata to the
// caller through into. Adding, removing and saving use run instead and have a verdict attached,
// which turns the server's answer into the return value.
const std::vector<ExtensionForm>& metadataTable()
{
    // result key, reason key, refusal gives, unclear answer gives, elapsed line after success, after anything
    // else, sets the last error
    const ExtensionVerdict setChange{RESULT_KEY, MESSAGE_KEY, true, true, true, true, false};
    // Differs from setChange in one flag, the value a refusal gives: a refused save returns false,
    // while a refused add or remove returns true. An unclear answer gives true in both.
    const ExtensionVerdict valuesSave{RESULT_KEY, MESSAGE_KEY, false, true, true, true, false};
    // The placeholder takes argument 0, the path in all these rows, so a call for /docs gets the
    // subject "[/docs] : ".
    const std::string pathSubject = "[{0}] : ";
    // function, endpoint, time-out, body fields (argument index), record, line when not logged in
    static const std::vector<ExtensionForm> table = {
        ExtensionForm("getAvailableMetadataSets", VARMEL_GETAVAILABLEMETADATASETS_COMMAND, 300,
                      {encoded("fullpath=", 0)}, AVLBL_METADATA_RECORD, "Not authenticated. Cannot get metadata sets")
            .timed("Failed: No Authentication to get metadata sets", "Failed getAvailableMetadataSets for: {0} {e}",
                   pathSubject),
        ExtensionForm("getAssociatedMetadataSets", VARMEL_GETASSOCIATEDMETADATASETS_COMMAND, 300,
                      {encoded("fullpath=", 0)}, ASSO_METADATA_RECORD,
                      "Not authenticated. Cannot get associated metadata sets")
            .timed("Failed: No Authentication to get associated metadata sets",
                   "Failed getAssociatedMetadataSets: {0} {e}", pathSubject),
        ExtensionForm("getMetadatasetsForSearch", VARMEL_SEARCHMETADATASETS_COMMAND, 300, {encoded("fullpath=", 0)},
                      AVLBL_METADATA_RECORD, "Not authenticated. Cannot get associated metadata sets for search")
            .timed("Failed: No Authentication to get associated metadata sets for search",
                   "Failed getMetadatasetsForSearch for: {0} {e}", pathSubject),
        ExtensionForm("addMetaDatasetToFileObject", VARMEL_ADDMETADATASETTOFILEOBJECT_COMMAND, 300,
                      {encoded("fullpath=", 0), unchanged("&setid=", 1)}, COMMAND_RECORD,
                      "Not authenticated. Cannot add metadata set")
            .timed("Failed: No Authentication to add metadata set", "Failed addMetaDatasetToFileObject for: {0}{e}",
                   pathSubject)
            .judgedBy(setChange, " : Metadataset added successfully to : {0}"),
        ExtensionForm("removeMetaDatasetFromFileObject", VARMEL_REMOVEMETADATASETFROMFILEOBJECT_COMMAND, 300,
                      {encoded("fullpath=", 0), unchanged("&setid=", 1)}, COMMAND_RECORD,
                      "Not authenticated. Cannot remove metadata set")
            .timed("Failed: No Authentication to remove metadata set",
                   "Failed removeMetaDatasetFromFileObject for : {0} {e}", pathSubject)
            .judgedBy(setChange, " : Metadataset removed successfully from : {0}"),
        // The attribute pairs and their count follow the two fields: see saveMetaDataAttributeValues.
        ExtensionForm("saveMetaDataAttributeValues", VARMEL_SAVEMETADATASETTOFILEOBJECT_COMMAND, 300,
                      {encoded("fullpath=", 0), unchanged("&setid=", 1)}, COMMAND_RECORD,
                      "Not authenticated. Cannot save metadata set")
            .timed("Failed: No Authentication to save metadata set", "Failed saveMetaDataAttributeValues: {e}",
                   pathSubject)
            .judgedBy(valuesSave, " : Metadataset attribute values saved successfully for : {0}"),
    };
    // The table is static, so it is built on the first call, and the references that row hands out
    // stay valid after it returns.
    return table;
}

// The name is matched at run time. Renaming a row means changing the text in its method too, as
// the compiler does not connect the two.
const ExtensionForm& row(const std::string& function)
{
    return ExtensionForm::find(metadataTable(), function);
}

} // namespace

bool QSConnector::getAvailableMetadataSets(const std::string& path, RecordList& meta, RecordList& sets,
                                           std::string& errText)
{
    // into takes the records first and the metadata second, the reverse of this method's
    // parameters. Both have the same type, so a swap would compile and go unnoticed.
    return ExtensionRequest(*this, row("getAvailableMetadataSets"), {path}, &errText).into(sets, meta);
}

bool QSConnector::getAssociatedMetadataSets(const std::string& path, RecordList& meta, RecordList& sets,
                                            std::string& errText)
{
    // Same field as the available sets, but the row parses with ASSO_METADATA_RECORD, so these
    // records have a layout of their own.
    return ExtensionRequest(*this, row("getAssociatedMetadataSets"), {path}, &errText).into(sets, meta);
}

bool QSConnector::getMetadatasetsForSearch(const std::string& path, RecordList& meta, RecordList& sets,
                                           std::string& errText)
{
    // Parsed as AVLBL_METADATA_RECORD, the record of getAvailableMetadataSets, although its log
    // texts speak of associated sets.
    return ExtensionRequest(*this, row("getMetadatasetsForSearch"), {path}, &errText).into(sets, meta);
}

bool QSConnector::addMetaDatasetToFileObject(const std::string& path, const std::string& setId,
                                             std::string& errText)
{
    // The path is encoded and the set id goes out unchanged, so the id must need no encoding: id 7
    // ends the body with "&setid=7".
    return ExtensionRequest(*this, row("addMetaDatasetToFileObject"), {path, setId}, &errText).run();
}

bool QSConnector::removeMetaDatasetFromFileObject(const std::string& path, const std::string& setId,
                                                  std::string& errText)
{
    // Sends the same two fields as the add call; the endpoint alone tells the server which change
    // is meant.
    return ExtensionRequest(*this, row("removeMetaDatasetFromFileObject"), {path, setId}, &errText).run();
}

bool QSConnector::saveMetaDataAttributeValues(const std::string& path, const std::string& setId, int attributeCount,
                                              const std::map<std::string, std::string>& values,
                                              std::string& errText)
{
    ExtensionRequest request(*this, row("saveMetaDataAttributeValues"), {path, setId}, &errText);
    // rowBody supplies the path and set id from the row, so only the fields that vary with the
    // call are added below.
    FormBody body = request.rowBody();
    // Names and values are both sent unchanged, in the key order of the map. A value with "&" in
    // it would start a new field, so the caller passes text that is ready for a form.
    for (const auto& value : values)
        body.add("&" + value.first + "=", value.second, FormBody::Coding::Unchanged);
    // The total is the caller's number, not values.size(). Values a=1 and b=2 with a count of 2
    // append "&a=1&b=2&attributes_total=2".
    body.add("&attributes_total=", std::to_string(attributeCount), FormBody::Coding::Unchanged);
    return request.run(body);
}

} // namespace Quellstor
