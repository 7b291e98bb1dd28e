#pragma once
#include <string>

// The wrapper's own result code; SQLite's codes stay below it.
const int WXSQLITE_ERROR = 1000;

// The one error type of all database code: SQLite's (extended) result code or
// WXSQLITE_ERROR, and the text "<code name>[<code>]: <message>".
class wxSQLite3Exception
{
public:
    wxSQLite3Exception(int errorCode, const std::string& errorMsg);
    wxSQLite3Exception(const wxSQLite3Exception& other) = default;
    wxSQLite3Exception& operator=(const wxSQLite3Exception& other) = default;
    virtual ~wxSQLite3Exception();

    int GetErrorCode() const { return m_errorCode; }
    const std::string& GetMessage() const { return m_errorMessage; }

    // The name of an SQLite result code; an extended code without a name of its
    // own takes the name of its primary code.
    static std::string ErrorCodeAsString(int errorCode);

private:
    int m_errorCode;
    std::string m_errorMessage;
};
