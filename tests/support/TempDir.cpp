/*
 * Makes a uniquely named folder, reads and writes whole files in it, and deletes the tree at the
 * end.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <Poco/File.h>
#include <Poco/Path.h>

namespace FerryTest {

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so it needs a writable buffer.
    std::string tmpl = Poco::Path::temp() + "ferrytest-XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // An exception leaving a destructor would end the program, so a failed removal is ignored.
    try
    {
        Poco::File(m_path).remove(true);
    }
    catch (...)
    {
    }
}

void TempDir::write(const std::string& rel, const std::string& content) const
{
    Poco::Path p(m_path + "/" + rel);
    Poco::File(p.parent()).createDirectories();
    std::ofstream out(p.toString(), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + p.toString());
}

// A file that cannot be opened reads as empty text.
std::string TempDir::read(const std::string& rel) const
{
    std::ifstream in(m_path + "/" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace FerryTest
