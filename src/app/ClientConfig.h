#pragma once
// A settings file in the variant-row form: "syncclientconfig.xml" in the home
// folder, and the console file beside the program, read whole and written
// whole. A typed reader takes a key only when the row holds it with the type
// the key is kept as and its text is a value of that type; a number setting
// (or a flag kept as text) is taken by its text, whatever type the file
// names, when that text is a number in the setting's range. The reader's
// default stays in force for a value that cannot be used and for an entry
// without a value where the default is not empty; either is logged (logger
// "Sync") with what to write instead and the default that applies, and kept
// in `unusable()` for the program to tell the user: a hand-edited file never
// stops the client.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/VariantRow.h"

namespace Varmel {
namespace Sync {

class ClientConfig
{
public:
    // The home folder (as the environment names it) + "/syncclientconfig.xml".
    static std::string path();
    // How a line names a default that is a built-in secret.
    static constexpr const char* BUILT_IN = "(the built-in one)";

    ClientConfig() = default;
    explicit ClientConfig(const Data::VariantRow& row) : m_row(row) {}

    // Replaces the row with the file's entries; false, with an empty row,
    // when the file is missing, unreadable or malformed.
    bool read(const std::string& file = path());
    // Why the last read failed although the file is there (a parse error
    // names its line and column); empty after a read that succeeded or found
    // no file.
    const std::string& unreadable() const { return m_unreadable; }
    // Reads the file for a writer; when there is none, logs "Unable to read
    // syncclientconfig.xml, creating one" and goes on with an empty row.
    // False when the file is there but cannot be read (logged): the writer
    // must leave it as it is, or the user's settings would be lost.
    bool readForUpdate(const std::string& file = path());
    // The file holds the proxy password, obfuscated only: it is always
    // written readable by its owner alone (0600). An entry that has not
    // changed since the read keeps the type and text the file gave it, so a
    // value the program cannot use stays as the user wrote it.
    bool write(const std::string& file = path()) const;
    // Narrows an existing file that its group or others may read or write to
    // 0600, with a line on logger "Sync"; answers whether the file is now
    // private (a missing file counts as private).
    static bool makeOwnerOnly(const std::string& file = path());

    bool has(const std::string& key) const { return m_row.hasField(key); }

    // Each sets `out` and answers true when the key is there with that type
    // and a value. `out` holds the reader's default on the way in; a line
    // that refuses the entry names it ("using its default 5").
    bool getString(const std::string& key, std::string& out);
    // The same, naming `shownDefault` instead (a built-in secret is never
    // named). An empty text is taken only where the default is empty too.
    bool getString(const std::string& key, std::string& out, const std::string& shownDefault);
    bool getBool(const std::string& key, bool& out);
    bool getInt(const std::string& key, int& out);
    bool getInt64(const std::string& key, long& out);
    bool getDouble(const std::string& key, double& out);
    // The proxy's host name or address. A text with a user part, which
    // may hold a password ("bob:pw@proxy"), is refused, and the line names
    // only what follows its last "@".
    bool getProxyHost(const std::string& key, std::string& out);
    // A text that must be one of `words` (letter case counts); another is
    // refused with the list.
    bool getWord(const std::string& key, const std::vector<std::string>& words, std::string& out);

    // What a number setting holds: a whole number within its kind's range.
    // It is taken by the text the file holds, whatever type the file names
    // (an int 20, a string "20" and a double 20 alike), as a pushed value is.
    enum class TextValue
    {
        Flag,        // 1 or 0
        Percent,     // 0 to 100
        Seconds,     // -1 to 2147483647 (0: never, -1: the built-in default)
        Port,        // 0 to 65535 (0: any free port, for a service)
        ProxyPort,   // 1 to 65535: a proxy is reached at a port of its own
        PollSeconds, // 1 to 86400: the server is asked at least once a day
        Transfers,   // 1 to 20: the threads the controller adds for transfers
        Bandwidth,   // -1 to 2147483647 KiB/s (-1: no limit); its byte rate fits 64 bits
        DayOfWeek,   // -1 to 6 (0: Sunday, -1: every day)
        Megabytes    // -1 to 2147483647 (-1: no limit)
    };
    // What to write for a value of that kind, as the line that refuses one
    // says it: "1 or 0", "a whole number from 0 to 100".
    static std::string describe(TextValue kind);
    // The value in its plain form ("20" for " 20" or "020") when `text` is a
    // whole decimal number in the kind's range; empty otherwise.
    static std::string numberText(TextValue kind, const std::string& text);
    // Sets `out` to the value's plain text when the key holds a value of
    // that kind, under any type the file names. An entry without a value
    // reads as absent, and is named where the default is not empty.
    bool getText(const std::string& key, TextValue kind, std::string& out);
    // The same, naming `shownDefault` (where `out` empty stands for a
    // default the engine applies, such as 120 seconds between two polls).
    bool getText(const std::string& key, TextValue kind, std::string& out, const std::string& shownDefault);
    // The same value as a number; `out` holds the default on the way in.
    bool getNumber(const std::string& key, TextValue kind, long long& out);

    // The keys whose value a reader took from the file.
    const std::set<std::string>& takenKeys() const { return m_taken; }

    // One line per value that a reader could not use, in the order met, for
    // the program to show where the user sees it.
    const std::vector<std::string>& unusable() const { return m_unusableLines; }

    // The value, or the fallback when the key is absent or mistyped.
    std::string stringOr(const std::string& key, const std::string& fallback);
    bool boolOr(const std::string& key, bool fallback);
    int intOr(const std::string& key, int fallback);
    long int64Or(const std::string& key, long fallback);

    // A secret (the proxy password) is kept as encryptAES text with a salt of
    // its own in the key + "salt" beside it, the way the account store keeps
    // the account's credential. An empty secret is kept empty.
    void setSecret(const std::string& key, const std::string& plain);
    // The clear text of a secret; false when the key is absent or mistyped.
    // A value without its salt was stored before secrets were protected and
    // reads as it stands (`inClear` then says so, for a writer to protect it);
    // so does a value that its salt cannot open, which a hand edit leaves.
    bool getSecret(const std::string& key, std::string& out, bool* inClear = nullptr);

    Data::VariantRow& row() { return m_row; }
    const Data::VariantRow& row() const { return m_row; }

private:
    // The field when it holds a usable value of that kind; null (a mistyped
    // or unusable one named with the default) otherwise.
    Data::VariantField* typed(const std::string& key, int kind, const std::string& shownDefault);
    bool number(const std::string& key, TextValue kind, const std::string& shownDefault, long long& out);
    template <class T>
    bool take(const std::string& key, int kind, T (Data::VariantField::*getter)(), T& out,
              const std::string& shownDefault);
    // The type the file names and the value's text as the file holds it;
    // for a row not read from a file, the field's own type and text.
    std::pair<std::string, std::string> fileText(const std::string& key, const Data::VariantField& field) const;
    void refuse(const std::string& key, const std::string& why, const std::string& shownDefault);
    // Puts back the type and value texts of the file last read for every
    // entry whose value has not changed since, so a write keeps them.
    void keepFileTexts(TiXmlElement* root) const;

    Data::VariantRow m_row;
    // The name lines give the file: the one last read.
    std::string m_fileName = "syncclientconfig.xml";
    std::string m_unreadable;
    std::set<std::string> m_taken;
    // Key to (type, value) texts of the file last read, and its row as read.
    Data::VariantRow::EntryTexts m_fileTexts;
    Data::VariantRow m_readRow;
    std::vector<std::string> m_unusableLines;
};

// A decimal number as text with no exponent and no trailing zeros:
// 1048576 gives "1048576", 1.5 gives "1.5", -1 gives "-1".
std::string plainDecimal(double value);

} // namespace Sync
} // namespace Varmel
