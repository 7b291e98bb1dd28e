// Search for files and folders, and the document-rights request whose form the
// caller builds.
#include <Poco/Logger.h>
#include "connector/ExtensionRequest.h"
#include "connector/QSConnector.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

// Two requests whose bodies do not come from table fields: a search, whose form is assembled here
// from many optional criteria, and a document-rights request, whose finished form the caller
// supplies. Each has a static row for endpoint, time-out and record type, and hands its body to
// ExtensionRequest::run. Results are moved to the caller only after run succeeds, so a failed call
// leaves the output lists as they were.
const std::string SCOPE_WITHOUT_TEXT = "3";

const ExtensionForm& searchRow()
{
    // The field list is empty because doSearch passes its own body to run.
    static const ExtensionForm row("doSearch", VARMEL_DOSEARCH_COMMAND, 120, {}, ENTRY_RECORD,
                                   "doSearchNot authenticated.");
    return row;
}

// Sent whether or not the connector is logged in, without a time-out of its own.
const ExtensionForm& drmRow()
{
    // The text for a missing login is empty, as withoutLoginTest means it is not needed.
    static const ExtensionForm row = ExtensionForm("getDrmAccess", VARMEL_DRMACCESS, 0, {}, DRM_RECORD, "")
                                         .http10()
                                         .withoutLoginTest()
                                         .exceptionLineWithoutName()
                                         .requestLineAs(ExtensionForm::RequestLine::ConfiguredUrl)
                                         .tracingStatus();
    return row;
}

} // namespace

bool QSConnector::doSearch(const std::string& searchText, const std::string& location, const OptionalText& minSize,
                           const OptionalText& maxSize, const OptionalText& modifiedFrom,
                           const OptionalText& modifiedUntil, const OptionalText& scope, const OptionalText& start,
                           const OptionalText& resultType, std::map<std::string, std::string> attributes,
                           int attributeCount, const OptionalText& pageSize, const OptionalText& maxEntries,
                           const bool& refresh, RecordList& entries, RecordList& meta)
{
    using Coding = FormBody::Coding;
    // A missing scope counts as "1". It is settled before the body is built because it also
    // decides whether the search text is sent.
    const std::string scopeValue = scope.value_or("1");
    FormBody body;
    // With scope "3" the field stays in the form but is empty; every other scope sends the text.
    body.add("searchstring=", scopeValue == SCOPE_WITHOUT_TEXT ? std::string() : searchText, Coding::Encoded)
        .add("&searchloc=", location, Coding::Encoded)
        .add("&minsize=", minSize.value_or("0"), Coding::Encoded)
        .add("&maxsize=", maxSize.value_or("0"), Coding::Encoded)
        .add("&modifiedstart=", modifiedFrom.value_or(""), Coding::Encoded)
        .add("&modifiedend=", modifiedUntil.value_or(""), Coding::Encoded)
        .add("&searchscope=", scopeValue, Coding::Encoded)
        .add("&searchresulttype=", resultType.value_or(""), Coding::Encoded);
    // Only the values are encoded. The names go out as they are, so they must be valid form names.
    for (const auto& attribute : attributes)
        body.add("&" + attribute.first + "=", attribute.second, Coding::Encoded);
    // The count comes from the caller and is not compared with the size of the map.
    body.add("&searchattr_total=", std::to_string(attributeCount), Coding::Unchanged)
        .add("&start=", start.value_or("0"), Coding::Encoded)
        .add("&size=", pageSize.value_or("50"), Coding::Encoded)
        .add("&maxsearchentries=", maxEntries.value_or("50"), Coding::Encoded);
    // The complete field stands in the name part with an empty value. Without refresh it is left
    // out, not sent as 0.
    if (refresh)
        body.add("&refresh=1", std::string(), Coding::Unchanged);

    ExtensionRequest request(*this, searchRow(), {searchText});
    if (!request.run(body))
        return false;
    entries = std::move(request.records());
    meta = std::move(request.meta());
    // Counts entries, because the request's own list has just been moved away.
    log().information(std::to_string(entries.size()) + " entries received for saerchstring: " + searchText);
    request.dumpAnswer();
    return true;
}

bool QSConnector::getDrmAccess(const std::string& body, RecordList& records)
{
    ExtensionRequest request(*this, drmRow(), {});
    // addRaw takes the text as it is, so the caller must have encoded the values and placed the
    // separators.
    if (!request.run(FormBody().addRaw(body)))
        return false;
    records = std::move(request.records());
    return true;
}

} // namespace Quellstor
