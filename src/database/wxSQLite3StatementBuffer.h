#pragma once

// SQL text built with SQLite's formatter: "%q" doubles every single quote of a
// text for use inside '...', "%Q" also adds the quotes (NULL for a null pointer).
class wxSQLite3StatementBuffer
{
public:
    wxSQLite3StatementBuffer();
    ~wxSQLite3StatementBuffer();
    wxSQLite3StatementBuffer(const wxSQLite3StatementBuffer&) = delete;
    wxSQLite3StatementBuffer& operator=(const wxSQLite3StatementBuffer&) = delete;

    // Replaces the text; gives the new text (null when SQLite ran out of memory).
    const char* Format(const char* format, ...);
    void Clear();

    operator const char*() const { return m_buffer; }

private:
    char* m_buffer;
};
