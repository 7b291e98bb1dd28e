#pragma once
#include <string>

namespace FerryTest {

// A fresh folder below the system's temporary folder, removed with its contents
// when the object goes out of scope.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() joined with a relative name, with a single "/" between.
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    // Writes (creating parent folders) and reads whole files below path().
    void write(const std::string& rel, const std::string& content) const;
    std::string read(const std::string& rel) const;

private:
    std::string m_path;
};

} // namespace FerryTest
