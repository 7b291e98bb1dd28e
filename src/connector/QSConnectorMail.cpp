// Mail the server sends for the user (a message, a share announcement) and the
// profile it creates for an invited address.
#include "connector/ExtensionRequest.h"
#include "connector/QSConnector.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

// The reason key of both mail verdicts; the profile request reads MESSAGE_KEY instead.
const std::string REASON_KEY = "reason";

const std::vector<ExtensionForm>& mailTable()
{
    // result key, reason key, refusal gives, unclear answer gives, elapsed line after success, after anything
    // else, sets the last error
    const ExtensionVerdict mailSent{STATUS_RECORD, REASON_KEY, false, false, false, true, false};
    // Differs from mailSent in the sixth value alone: no elapsed line is written when the mail was
    // not sent.
    const ExtensionVerdict shareMailSent{STATUS_RECORD, REASON_KEY, false, false, false, false, false};
    // A refusal is a failure; an answer without a verdict keeps reporting the
    // completed exchange, as callers have always seen it.
    const ExtensionVerdict profileCreated{RESULT_KEY, MESSAGE_KEY, false, true, false, false, false};
    // The number in braces is an argument index counted from 0, here the recipient's address. The
    // profile row uses {0} because the address comes first there, so these texts must follow when
    // arguments are reordered.
    const std::string sent = "Email sent to new user {1} successfully!";
    // function, endpoint, time-out, body fields (argument index), record, line when not logged in
    static const std::vector<ExtensionForm> table = {
        ExtensionForm("sendEmail", VARMEL_SENDEMAIL_COMMAND, 300,
                      {unchanged("from=", 0), unchanged("&toemailid=", 1), unchanged("&message=", 2),
                       unchanged("&subject=", 3), unchanged("&userid=", 4), unchanged("&publicshare=", 5),
                       unchanged("&replyto=", 6)},
                      SHAREEMAIL_RECORD, "Not authenticated. Cannot send email")
            .timed("Failed: No Authentication to send email", "Failed to send email to new user : {1}{e}", "")
            .judgedBy(mailSent, sent),
        ExtensionForm("sendShareToEmail", VARMEL_SENDSHARETOEMAIL_COMMAND, 300,
                      {unchanged("from=", 0), unchanged("&toemailid=", 1), unchanged("&sharename=", 2),
                       unchanged("&sharelocation=", 3), unchanged("&url=", 4), unchanged("&message=", 5),
                       unchanged("&publicshare=", 6), unchanged("&replyto=", 7), unchanged("&userid=", 8)},
                      SHAREEMAIL_RECORD, "sendShareToEmailNot authenticated. Cannot send email")
            .timed("Failed: No Authentication to send email", "Failed to send email to new user : {1}{e}", "", false)
            .judgedBy(shareMailSent, sent),
        ExtensionForm("createProfileOnInvite", VARMEL_CREATE_PROFILE_ONINVITE_COMMAND, 300,
                      {encoded("email=", 0), encoded("&shareid=", 1)}, COMMAND_RECORD,
                      "Not authenticated. Cannot send request for creating user profile")
            .timed("Failed: No Authentication to send request for creating user profile",
                   "Failed to create profile on invite : {0}{e}", "")
            .judgedBy(profileCreated, ""),
    };
    // The table is built at the first call and lives until the program ends, so references to its
    // rows stay valid. C++ guards that first construction when several threads arrive at once.
    return table;
}

const ExtensionForm& row(const std::string& function)
{
    // Rows are found by function name, so the text passed here and the first value of the row have
    // to be changed together.
    return ExtensionForm::find(mailTable(), function);
}

} // namespace

// The order inside the braces is the contract with the table row: from is index 0, userId 4 and
// replyTo 6. All are strings, so two swapped arguments would still compile and send the wrong
// fields.
bool QSConnector::sendEmail(std::string from, std::string to, std::string message, std::string subject,
                            std::string userId, std::string publicShare, std::string replyTo, std::string& errText)
{
    return ExtensionRequest(*this, row("sendEmail"),
                            {std::move(from), std::move(to), std::move(message), std::move(subject),
                             std::move(userId), std::move(publicShare), std::move(replyTo)},
                            &errText)
        .run();
}

// The order differs from sendEmail: replyTo is index 7 and userId comes last as 8, as the row for
// this function expects.
bool QSConnector::sendShareToEmail(std::string from, std::string to, std::string shareName,
                                   std::string shareLocation, std::string shareUrl, std::string message,
                                   std::string publicShare, std::string replyTo, std::string userId,
                                   std::string& errText)
{
    return ExtensionRequest(*this, row("sendShareToEmail"),
                            {std::move(from), std::move(to), std::move(shareName), std::move(shareLocation),
                             std::move(shareUrl), std::move(message), std::move(publicShare), std::move(replyTo),
                             std::move(userId)},
                            &errText)
        .run();
}

// In the signature shareId follows errText, but in the braces it is argument 1, which the row
// sends as the share id. True does not prove that the profile exists, because an answer without a
// clear verdict gives true as well; a refusal gives false.
bool QSConnector::createProfileOnInvite(const std::string& email, std::string& errText, const std::string& shareId)
{
    return ExtensionRequest(*this, row("createProfileOnInvite"), {email, shareId}, &errText).run();
}

} // namespace Quellstor
