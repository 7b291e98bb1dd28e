/*
 * Turns a row of request settings and its arguments into one form POST and its outcome. The run
 * and into overloads go through send, which opens the session, tests the login, posts the body and
 * leaves the answer to readAnswer or to the caller's reader. Only after send has succeeded does
 * judge weigh the parsed records against the row's verdict. The stopwatch starts in the
 * constructor, so an elapsed-time line also counts whatever passes between construction and run.
 * Poco exceptions end in send as a false result; other exception types pass through to the caller.
 */
#include "connector/ExtensionRequest.h"
#include <sstream>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "connector/QSXmlHandler.h"
#include "core/QuellstorDefs.h"

namespace Quellstor {

namespace {

// The priority comes from the row at run time, so the message is built by hand instead of through
// trace() or error(). Testing the level first spares building a message that nobody would see.
void logAt(Poco::Logger& logger, Poco::Message::Priority priority, const std::string& text)
{
    if (logger.is(priority))
        logger.log(Poco::Message(logger.name(), text, priority));
}

// A missing element reads as empty text, so judge needs no separate case for a record that lacks
// its result or reason.
std::string valueOf(const Record& record, const std::string& key)
{
    auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

} // namespace

// The connector, the row and errText are kept by reference or pointer and must outlive this
// object; the arguments are its own.
ExtensionRequest::ExtensionRequest(QSConnector& connector, const ExtensionForm& form, std::vector<std::string> args,
                                   std::string* errText)
    : m_connector(connector), m_form(form), m_args(std::move(args)), m_errText(errText)
{
    m_watch.start();
}

// Defined here because the unique_ptr member needs the complete QSXmlHandler to delete it, and the
// header only declares that class.
ExtensionRequest::~ExtensionRequest() = default;

FormBody ExtensionRequest::rowBody() const
{
    FormBody body;
    // A field whose argument index lies past the list still goes out, with an empty value: with
    // two arguments, arg 2 sends just the name.
    for (const ExtensionField& field : m_form.fields)
        body.add(field.name, field.arg < m_args.size() ? m_args[field.arg] : std::string(), field.coding);
    return body;
}

bool ExtensionRequest::run()
{
    return run(rowBody());
}

bool ExtensionRequest::run(const FormBody& body)
{
    if (!send(body, nullptr))
        return false;
    // Returns before the isTimed test because judge writes the elapsed-time line itself, as the
    // verdict's own flags say; going on would log it twice.
    if (m_form.hasVerdict)
        return judge();
    if (m_form.isTimed)
        logElapsed();
    return true;
}

bool ExtensionRequest::run(const FormBody& body, const AnswerReader& reader)
{
    // A verdict in the row is not consulted on this path: the reader takes the answer, so there
    // are no parsed records to judge.
    if (!send(body, &reader))
        return false;
    if (m_form.isTimed)
        logElapsed();
    return true;
}

bool ExtensionRequest::into(RecordList& records)
{
    // A refusal whose verdict returns false also stops here and leaves the caller's list as it
    // was.
    if (!run())
        return false;
    records = std::move(m_records);
    return true;
}

bool ExtensionRequest::into(RecordList& records, RecordList& meta)
{
    if (!run())
        return false;
    records = std::move(m_records);
    meta = std::move(m_meta);
    return true;
}

bool ExtensionRequest::into(std::string& raw)
{
    if (!run())
        return false;
    // Only a row without a record name fills m_raw; with one, the caller's text is replaced by an
    // empty string.
    raw = std::move(m_raw);
    return true;
}

void ExtensionRequest::dumpAnswer() const
{
    if (m_handler)
        m_handler->printParsedData();
}

// Works in a single pass, so braces inside an inserted argument are not expanded again. With the
// one argument "a" and the display text "x", "{0}: {e} {5}" becomes "a: x {5}", as a number
// without an argument stays as written.
std::string ExtensionRequest::text(const std::string& pattern, const std::string& display) const
{
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}')
        {
            const char key = pattern[i + 1];
            if (key >= '0' && key <= '9' && static_cast<std::size_t>(key - '0') < m_args.size())
            {
                out += m_args[static_cast<std::size_t>(key - '0')];
                // Two steps here and one from the loop move past the three characters of the
                // placeholder.
                i += 2;
                continue;
            }
            if (key == 'e')
            {
                out += display;
                i += 2;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

bool ExtensionRequest::send(const FormBody& body, const AnswerReader* reader)
{
    Poco::Logger& logger = QSConnector::log();
    try
    {
        // Opened ahead of the login test and inside the try, so an address that cannot be parsed
        // is reported as a failure even when nobody is logged in.
        std::unique_ptr<Poco::Net::HTTPClientSession> session = m_connector.openSession();
        if (m_form.loginTest && !m_connector.isAuthenticated())
        {
            logger.error(text(m_form.notLoggedIn));
            if (m_errText && !m_form.noLoginError.empty())
                *m_errText = m_form.noLoginError;
            return false;
        }
        Poco::Net::HTTPRequest request(m_form.useHttp10 ? Poco::Net::HTTPMessage::HTTP_1_0
                                                        : Poco::Net::HTTPMessage::HTTP_1_1);
        m_connector.createPostMessage(request, m_form.endpoint);
        if (m_form.timeoutSeconds > 0)
            session->setTimeout(Poco::Timespan(m_form.timeoutSeconds, 0));

        std::string line = m_form.requestLine == ExtensionForm::RequestLine::ConfiguredUrl
                               ? Varmel::Util::addressWithoutUser(m_connector.configValue(URL_KEY))
                               : m_connector.serverAddressForLines();
        line += m_form.endpoint;
        // The logged form of the body is used here and the wire form only in sendForm, which keeps
        // hidden values out of this line.
        if (m_form.requestLine == ExtensionForm::RequestLine::Body && !body.empty())
            line += " " + body.logged();
        logAt(logger, m_form.requestLinePriority, line);

        QSConnector::sendForm(*session, request, body.wire());
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        if (m_form.traceStatus)
            logger.trace(QSConnector::statusLine(response));
        // The stream belongs to the session, which ends with this block, so a reader has to take
        // all it needs before it returns.
        if (reader)
            return (*reader)(response, in);
        readAnswer(in);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        RequestAbort::logFailure(logger, (m_form.exceptionNamed ? m_form.function : std::string()) + e.displayText());
        // Without a failure text in the row, the caller's error text keeps its earlier content.
        if (m_errText && !m_form.failureError.empty())
            *m_errText = text(m_form.failureError, e.displayText());
        if (m_form.isTimed && m_form.elapsedOnFailure)
            logElapsed();
    }
    return false;
}

void ExtensionRequest::readAnswer(std::istream& in)
{
    if (m_form.record.empty())
    {
        m_raw = QSConnector::readAll(in);
        return;
    }
    m_handler.reset(new QSXmlHandler(m_form.record));
    if (m_form.answerLogLabel.empty())
    {
        QSConnector::parseAnswer(*m_handler, in);
    }
    else
    {
        // A stream can be read only once, so the text is kept for the log and then parsed from a
        // copy. readAll also puts its size limit on rows that log their answer, and exceeding it
        // ends in send's catch.
        const std::string whole = QSConnector::readAll(in);
        logAt(QSConnector::log(), m_form.answerLogPriority,
              m_form.function + m_form.answerLogLabel + FormBody::redactAnswer(whole));
        std::istringstream answer(whole);
        QSConnector::parseAnswer(*m_handler, answer);
    }
    m_records = m_handler->getParsedData();
    m_meta = m_handler->getMetaData();
}

bool ExtensionRequest::judge()
{
    const ExtensionVerdict& verdict = m_form.verdict;
    // This test also guards the front() below against an empty list.
    if (m_records.size() != 1)
    {
        if (verdict.elapsedOtherwise)
            logElapsed();
        return verdict.unclearResult;
    }
    const Record& record = *m_records.front();
    if (valueOf(record, verdict.resultKey) == SUCCESS_VALUE)
    {
        if (!m_form.successTrace.empty())
            QSConnector::log().trace(text(m_form.successTrace));
        if (verdict.elapsedOnSuccess)
            logElapsed();
        return true;
    }
    // A refusal without a reason element overwrites the caller's error text with an empty one.
    const std::string reason = valueOf(record, verdict.reasonKey);
    if (m_errText)
        *m_errText = reason;
    if (verdict.setsLastError)
        m_connector.setLastError(reason);
    if (verdict.elapsedOtherwise)
        logElapsed();
    return verdict.refusalResult;
}

// elapsedSeconds stops the watch, so the measurement ends with this line.
void ExtensionRequest::logElapsed()
{
    QSConnector::log().information(m_form.function + " : " + text(m_form.elapsedSubject) +
                                   " Elapsed time = " + QSConnector::elapsedSeconds(m_watch) + " secs");
}

} // namespace Quellstor
