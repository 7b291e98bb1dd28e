#pragma once
// Carries out one further request of the connector as its family row says:
// a session of its own with the configured proxy, the logged-in test, one
// form POST, and the answer parsed into records, kept raw or handed to a
// reader. What the caller receives is only ever a complete answer: the
// outputs are moved out after the read, and a failure leaves them alone.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>
#include <Poco/Stopwatch.h>
#include "connector/ExtensionForm.h"
#include "connector/FormBody.h"
#include "core/RecordList.h"

namespace Poco { namespace Net { class HTTPResponse; } }

namespace Quellstor {

class QSConnector;
class QSXmlHandler;

class ExtensionRequest
{
public:
    // Reads an answer in place of the record parser; false is a failure that
    // the reader has already logged.
    using AnswerReader = std::function<bool(const Poco::Net::HTTPResponse&, std::istream&)>;

    // args fill the row's fields and texts; errText, when given, receives the
    // error texts of a timed row.
    ExtensionRequest(QSConnector& connector, const ExtensionForm& form, std::vector<std::string> args,
                     std::string* errText = nullptr);
    ~ExtensionRequest();
    ExtensionRequest(const ExtensionRequest&) = delete;
    ExtensionRequest& operator=(const ExtensionRequest&) = delete;

    // The row's fields filled from the arguments.
    FormBody rowBody() const;

    // Sends the body and reads the answer, judges it when the row has a
    // verdict, and writes a timed row's elapsed-time line. False when not
    // logged in, when an exception ended the request, when the reader failed
    // or when the verdict says so.
    bool run();
    bool run(const FormBody& body);
    bool run(const FormBody& body, const AnswerReader& reader);

    // The row's body; on success the records (and meta records, or the raw
    // answer) replace the caller's.
    bool into(RecordList& records);
    bool into(RecordList& records, RecordList& meta);
    bool into(std::string& raw);

    RecordList& records() { return m_records; }
    RecordList& meta() { return m_meta; }
    // The answer parser's debug dump of the last answer.
    void dumpAnswer() const;

    // A row text with the arguments (and the display text for "{e}") put in.
    std::string text(const std::string& pattern, const std::string& display = std::string()) const;

private:
    bool send(const FormBody& body, const AnswerReader* reader);
    void readAnswer(std::istream& in);
    bool judge();
    void logElapsed();

    QSConnector& m_connector;
    const ExtensionForm& m_form;
    std::vector<std::string> m_args;
    std::string* m_errText;
    Poco::Stopwatch m_watch;
    std::unique_ptr<QSXmlHandler> m_handler;
    RecordList m_records;
    RecordList m_meta;
    std::string m_raw;
};

} // namespace Quellstor
