#pragma once
#include <string>
#include <utility>
#include <vector>

namespace FerryTest {

// One injected misbehaviour for requests to one path (the request target
// without its query), optionally only for requests that carry given query or
// form fields, so that one file among several parallel transfers can be hit.
// Kinds combine: a delay is waited first, then the answer is replaced (status,
// refusal), cut short, or the connection is dropped; extra headers go out with
// whatever answer follows. A late store lets the request through and holds
// only the step that makes its change visible (an upload's commit).
struct Fault
{
    enum class Kind
    {
        Delay,      // wait delayMs, then answer normally
        Status,     // answer with status and body instead of the real answer
        CutBody,    // send the real answer head, then close after cutAfter body bytes
        Drop,       // close the connection without any answer
        Refuse,     // the endpoint's own refusal: a "command" record with result 0
                    // (a download answers 403, an upload a refusal text)
        Trickle,    // the real answer, one byte every trickleMs (its head too,
                    // unless trickleHead is false), then the connection closes
        StoreLate,  // the request is read whole, but its change is stored (and
                    // then answered) only after storeMs, or, with storeMs -1,
                    // once the test releases it: an upload the server stores
                    // after another that arrived later; a piece of a chunked
                    // upload answered late
        RemoveLate  // a removal answered at once and carried out only after
                    // storeMs (or, with -1, once the test releases it), over
                    // whatever is at its path by then
    };

    std::string path;
    Kind kind = Kind::Status;
    int status = 500;
    std::string body;           // Status: the body; Refuse: the refusal message
    long delayMs = 0;           // waited before any kind of answer
    long long cutAfter = 0;     // CutBody: body bytes that still go out
    long trickleMs = 0;         // Trickle: the pause after each byte
    bool trickleHead = true;    // Trickle: false sends the head at once
    long storeMs = 0;           // StoreLate, RemoveLate: the wait before the change; -1 = until released
    int skip = 0;               // matching requests let through unharmed first
    int times = 1;              // how many requests it hits; -1 = every one
    // Name and decoded value of query or urlencoded form fields that a request
    // must all carry to be hit; none: every request to the path.
    std::vector<std::pair<std::string, std::string>> fields;
    // Set on the answer after the endpoint's own headers, so they can also
    // replace one (a false Content-Length or Content-Encoding, say).
    std::vector<std::pair<std::string, std::string>> headers;

    // Builders that return the fault for chaining: Fault::cut(...).where(...).
    Fault& where(const std::string& field, const std::string& value);
    Fault& withHeader(const std::string& name, const std::string& value);

    static Fault answer(const std::string& path, int status, const std::string& body = std::string());
    static Fault delay(const std::string& path, long ms);
    static Fault cut(const std::string& path, long long afterBytes);
    static Fault drop(const std::string& path);
    static Fault refuse(const std::string& path, const std::string& message = "Refused by test");
    // The whole answer a byte at a time; trickleBody: the head at once, then
    // the body a byte at a time.
    static Fault trickle(const std::string& path, long msPerByte);
    static Fault trickleBody(const std::string& path, long msPerByte);
    // An upload stored ms after it arrived whole; holdStore: stored only once
    // the test releases it (FaultInjector::releaseHeldStores). Each piece of
    // a chunked upload is a request of its own: where("complete", "1") holds
    // the one that makes the file the server's version, where("offset", N)
    // the one at offset N (its upload waits for the answer).
    static Fault storeLate(const std::string& path, long ms);
    static Fault holdStore(const std::string& path);
    // A removal ("/app/explorer/deletefile") answered as done and carried
    // out ms later, over what is at its path then (a file stored there or
    // into the folder meanwhile goes with it); holdRemoval: carried out once
    // the test releases it, as a held store is.
    static Fault removeLate(const std::string& path, long ms);
    static Fault holdRemoval(const std::string& path);
};

} // namespace FerryTest
