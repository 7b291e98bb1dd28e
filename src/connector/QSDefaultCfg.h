#pragma once
// Read-only dictionary of default settings with "${USER}" and "${HOME}"
// expansion. The defaults come from a property list only on the platform that
// has one (code 1); on this platform the dictionary stays empty.
#include <map>
#include <string>
#include <vector>

namespace Quellstor {

class QSDefaultCfg
{
public:
    QSDefaultCfg();
    virtual ~QSDefaultCfg();

    void init();
    std::string getString(const std::string& key) const;
    std::string getExpandedString(const std::string& key) const;
    // Appends every key in ascending order; the vector is not cleared first.
    void getAllKeys(std::vector<std::string>& keys) const;
    std::string expandString(const std::string& text) const;

private:
    void readPropertyList();

    int m_platform = 2;
    std::map<std::string, std::string> m_dictionary;
};

// The home folder without its trailing "/".
std::string getCurrentHomePath();
// "USER" from the environment, else the name of the effective user in the
// password database, else an empty text.
std::string getCurrentUserName();

} // namespace Quellstor
