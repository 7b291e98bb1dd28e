/*
 * Holds one formatted SQL text in memory allocated by SQLite; a pointer obtained earlier dies with
 * the next Format, Clear or the destructor.
 */
#include "database/wxSQLite3StatementBuffer.h"

#include <cstdarg>
#include <sqlite3.h>

wxSQLite3StatementBuffer::wxSQLite3StatementBuffer()
    : m_buffer(nullptr)
{
}

wxSQLite3StatementBuffer::~wxSQLite3StatementBuffer()
{
    Clear();
}

void wxSQLite3StatementBuffer::Clear()
{
    sqlite3_free(m_buffer);
    m_buffer = nullptr;
}

const char* wxSQLite3StatementBuffer::Format(const char* format, ...)
{
    // The old text is freed first, so it must not be among the arguments.
    Clear();
    va_list args;
    va_start(args, format);
    m_buffer = sqlite3_vmprintf(format, args);
    va_end(args);
    return m_buffer;
}
