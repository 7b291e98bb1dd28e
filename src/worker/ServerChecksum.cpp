/*
 * Learns from the server's checksum answers which form they take and whether they reckon as the
 * client does, and stores each change for the account. load() comes first and sets the database
 * and account that learn() writes to. After that heard() follows the form, while matched() and
 * missed() settle the reckoning, which reckoning() gives back for an answer of the same form. One
 * mutex guards what is learnt and the flags for what was already told.
 */
#include "worker/ServerChecksum.h"

#include <sstream>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include "core/Util.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

struct Word
{
    const char* text;
    int value;
};

// These words are what the database rows hold: with a word changed, rows stored before can no
// longer be read. Form::Unknown has no word, so a text made from it does not read back.
const Word FORMS[] = {{"crc32", static_cast<int>(ServerChecksum::Form::Crc32Decimal)},
                      {"md5", static_cast<int>(ServerChecksum::Form::Md5Hex)}};
const Word RECKONINGS[] = {{"unknown", static_cast<int>(ServerChecksum::Reckoning::Unknown)},
                           {"client", static_cast<int>(ServerChecksum::Reckoning::AsTheClient)},
                           {"otherwise", static_cast<int>(ServerChecksum::Reckoning::Otherwise)}};

// Leaves value untouched when no word fits.
template <std::size_t N>
bool valueOf(const Word (&words)[N], const std::string& text, int& value)
{
    for (const Word& word : words)
        if (text == word.text)
        {
            value = word.value;
            return true;
        }
    return false;
}

template <std::size_t N>
std::string wordOf(const Word (&words)[N], int value)
{
    for (const Word& word : words)
        if (word.value == value)
            return word.text;
    return std::string();
}

} // namespace

const char* const ServerChecksum::CONFIG_KEY = "serverchecksum";

std::string ServerChecksum::accountOf(const std::string& url, const std::string& profile)
{
    return Util::addressWithoutUser(url) + "|" + profile;
}

std::string ServerChecksum::text(Form form, Reckoning reckoning)
{
    return wordOf(FORMS, static_cast<int>(form)) + " " + wordOf(RECKONINGS, static_cast<int>(reckoning));
}

bool ServerChecksum::read(const std::string& text, Form& form, Reckoning& reckoning)
{
    std::istringstream in(text);
    std::string formWord, reckoningWord, more;
    int formValue = 0, reckoningValue = 0;
    // Exactly two known words are taken: "md5 client" reads, "md5" and "md5 client x" do not. The
    // results are written only after every check, so a failed read changes neither of them.
    if (!(in >> formWord >> reckoningWord) || (in >> more) || !valueOf(FORMS, formWord, formValue) ||
        !valueOf(RECKONINGS, reckoningWord, reckoningValue))
        return false;
    form = static_cast<Form>(formValue);
    reckoning = static_cast<Reckoning>(reckoningValue);
    return true;
}

void ServerChecksum::load(FSSyncDB* db, const std::string& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_db = db;
    m_account = account;
    // Cleared before the check for a null database, so that nothing learnt for an earlier account
    // carries over to this one.
    m_form = Form::Unknown;
    m_reckoning = Reckoning::Unknown;
    if (!db)
        return;
    const std::string stored = db->getConfigValue(CONFIG_KEY, account, "");
    // A row the client cannot read (written by a later version, say) teaches nothing.
    if (!stored.empty() && !read(stored, m_form, m_reckoning))
    {
        Poco::Logger::get("Sync").information("What was learnt of the server's checksum (\"" + stored +
                                              "\") cannot be read: it is learnt again");
        m_form = Form::Unknown;
        m_reckoning = Reckoning::Unknown;
    }
}

// Unchanged knowledge returns early and costs no database write, which matters as answers arrive
// for many files. The write happens under the caller's lock, so the stored row follows the order
// in which things were learnt.
void ServerChecksum::learn(Form form, Reckoning reckoning)
{
    if (form == m_form && reckoning == m_reckoning)
        return;
    m_form = form;
    m_reckoning = reckoning;
    if (m_db)
        m_db->setConfigValue(CONFIG_KEY, m_account, text(form, reckoning));
}

bool ServerChecksum::heard(const std::string& answer)
{
    const Form form = Util::ContentDigest::formOf(answer);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (form == Form::Unknown)
    {
        // An empty answer is no form at all.
        if (Poco::trim(answer).empty())
            return false;
        const bool first = !m_unreadableTold;
        m_unreadableTold = true;
        return first;
    }
    // How it reckons in another form is learnt anew.
    if (form != m_form)
        learn(form, Reckoning::Unknown);
    return false;
}

// A match also overrides Otherwise: after "md5 otherwise", one matching MD5 answer stores "md5
// client".
void ServerChecksum::matched(const std::string& answer)
{
    const Form form = Util::ContentDigest::formOf(answer);
    if (form == Form::Unknown)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    learn(form, Reckoning::AsTheClient);
}

// From "md5 unknown", a missed MD5 answer stores "md5 otherwise" and returns true; a second one
// returns false. A missed answer in a form other than the current one switches to that form,
// whatever was known of the old one.
bool ServerChecksum::missed(const std::string& answer)
{
    const Form form = Util::ContentDigest::formOf(answer);
    if (form == Form::Unknown)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // One answer that matched outweighs any that did not: a file can change
    // between an answer and its download.
    if (form == m_form && m_reckoning != Reckoning::Unknown)
        return false;
    learn(form, Reckoning::Otherwise);
    return true;
}

ServerChecksum::Reckoning ServerChecksum::reckoning(const std::string& answer) const
{
    const Form form = Util::ContentDigest::formOf(answer);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The stored reckoning speaks for the stored form only: with "md5 client" known, a CRC-32
    // answer still gets Unknown.
    return form != Form::Unknown && form == m_form ? m_reckoning : Reckoning::Unknown;
}

bool ServerChecksum::firstTakenAtItsWord()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read and set under one lock, so that of several jobs arriving together just one gets true.
    const bool first = !m_takenAtItsWordTold;
    m_takenAtItsWordTold = true;
    return first;
}

ServerChecksum::Form ServerChecksum::form() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_form;
}

} // namespace Sync
} // namespace Varmel
