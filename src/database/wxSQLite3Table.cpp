/*
 * Reads a query result that SQLite delivered as one flat array of strings, with the column names
 * first and the rows after them. SetRow picks the current row, which starts at 0, and Cell turns a
 * column index into an array position for the value getters. The overloads taking a name first
 * look up its index with FindColumnIndex. Once the array is freed or moved away, the counts remain
 * but CheckResults throws before they are used.
 */
#include "database/wxSQLite3Table.h"

#include "database/wxSQLite3Errors.h"

#include <cstdlib>
#include <limits>
#include <utility>

using wxSQLite3Detail::ThrowWrapperError;

wxSQLite3Table::wxSQLite3Table()
    : m_cols(0)
    , m_rows(0)
    , m_currentRow(0)
    , m_results(nullptr)
{
}

wxSQLite3Table::wxSQLite3Table(char** results, int rows, int cols)
    : m_cols(cols)
    , m_rows(rows)
    , m_currentRow(0)
    , m_results(results)
{
}

wxSQLite3Table::wxSQLite3Table(wxSQLite3Table&& other) noexcept
    : m_cols(other.m_cols)
    , m_rows(other.m_rows)
    , m_currentRow(other.m_currentRow)
    , m_results(std::exchange(other.m_results, nullptr))
{
}

wxSQLite3Table& wxSQLite3Table::operator=(wxSQLite3Table&& other) noexcept
{
    if (this != &other)
    {
        // The array held so far is freed before its pointer is replaced. Without the
        // self-assignment test this would free the very results to be kept.
        Finalize();
        m_cols = other.m_cols;
        m_rows = other.m_rows;
        m_currentRow = other.m_currentRow;
        m_results = std::exchange(other.m_results, nullptr);
    }
    return *this;
}

wxSQLite3Table::~wxSQLite3Table()
{
    Finalize();
}

void wxSQLite3Table::Finalize()
{
    if (m_results != nullptr)
    {
        sqlite3_free_table(m_results);
        // Clearing the pointer makes a second Finalize, such as the destructor's, do nothing.
        m_results = nullptr;
    }
}

void wxSQLite3Table::CheckResults() const
{
    if (m_results == nullptr)
        ThrowWrapperError(wxERRMSG_NORESULT);
}

int wxSQLite3Table::GetColumnCount() const
{
    CheckResults();
    return m_cols;
}

int wxSQLite3Table::GetRowCount() const
{
    CheckResults();
    return m_rows;
}

int wxSQLite3Table::FindColumnIndex(const std::string& columnName) const
{
    CheckResults();
    if (!columnName.empty())
    {
        // Only the first m_cols entries are names. When several columns share a name, the leftmost
        // one is found.
        for (int column = 0; column < m_cols; ++column)
        {
            if (m_results[column] != nullptr && columnName == m_results[column])
                return column;
        }
    }
    ThrowWrapperError(wxERRMSG_INVALID_NAME);
}

std::string wxSQLite3Table::GetColumnName(int columnIndex) const
{
    CheckResults();
    if (columnIndex < 0 || columnIndex >= m_cols)
        ThrowWrapperError(wxERRMSG_INVALID_INDEX);
    const char* name = m_results[columnIndex];
    return name != nullptr ? name : "";
}

void wxSQLite3Table::SetRow(int row)
{
    CheckResults();
    // A rejected row leaves the current one unchanged; a table without rows rejects every value, 0
    // included.
    if (row < 0 || row >= m_rows)
        ThrowWrapperError(wxERRMSG_INVALID_ROW);
    m_currentRow = row;
}

const char* wxSQLite3Table::Cell(int columnIndex) const
{
    CheckResults();
    if (columnIndex < 0 || columnIndex >= m_cols)
        ThrowWrapperError(wxERRMSG_INVALID_INDEX);
    // Without rows there is no current row to read.
    if (m_currentRow >= m_rows)
        ThrowWrapperError(wxERRMSG_INVALID_ROW);
    // The 1 added to the row skips the names. With 3 columns, row 1 and column 2 give (1 + 1) * 3
    // + 2 = 8: entries 0 to 2 are names, 3 to 5 row 0 and 6 to 8 row 1.
    return m_results[(m_currentRow + 1) * m_cols + columnIndex];
}

bool wxSQLite3Table::IsNull(int columnIndex) const
{
    return Cell(columnIndex) == nullptr;
}

bool wxSQLite3Table::IsNull(const std::string& columnName) const
{
    return IsNull(FindColumnIndex(columnName));
}

std::string wxSQLite3Table::GetAsString(int columnIndex) const
{
    const char* cell = Cell(columnIndex);
    return cell != nullptr ? cell : "";
}

std::string wxSQLite3Table::GetAsString(const std::string& columnName) const
{
    return GetAsString(FindColumnIndex(columnName));
}

std::string wxSQLite3Table::GetString(int columnIndex, const std::string& nullValue) const
{
    const char* cell = Cell(columnIndex);
    return cell != nullptr ? cell : nullValue;
}

std::string wxSQLite3Table::GetString(const std::string& columnName, const std::string& nullValue) const
{
    return GetString(FindColumnIndex(columnName), nullValue);
}

int wxSQLite3Table::GetInt(int columnIndex, int nullValue) const
{
    const char* cell = Cell(columnIndex);
    // nullValue stands in for SQL NULL only. strtol stops at the first character that does not
    // fit, so "12abc" gives 12 and "abc" gives 0.
    return cell != nullptr ? static_cast<int>(std::strtol(cell, nullptr, 10)) : nullValue;
}

int wxSQLite3Table::GetInt(const std::string& columnName, int nullValue) const
{
    return GetInt(FindColumnIndex(columnName), nullValue);
}

long long wxSQLite3Table::GetInt64(int columnIndex, long long nullValue) const
{
    const char* cell = Cell(columnIndex);
    if (cell == nullptr)
        return nullValue;

    const bool negative = *cell == '-';
    const char* digit = negative ? cell + 1 : cell;
    // Accumulated as a negative number so that the smallest value fits.
    long long value = 0;
    for (; *digit != '\0'; ++digit)
    {
        if (*digit < '0' || *digit > '9')
            return nullValue;
        const int d = *digit - '0';
        // Tested before the multiplication, which could overflow. With value at
        // -922337203685477580, the digit 8 passes and reaches exactly the minimum, while for 9 the
        // bound is -922337203685477579 and nullValue is returned.
        if (value < (std::numeric_limits<long long>::min() + d) / 10)
            return nullValue;
        value = value * 10 - d;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so "9223372036854775808" gives nullValue; "42" was
    // gathered as -42 and is negated here.
    return value == std::numeric_limits<long long>::min() ? nullValue : -value;
}

long long wxSQLite3Table::GetInt64(const std::string& columnName, long long nullValue) const
{
    return GetInt64(FindColumnIndex(columnName), nullValue);
}

double wxSQLite3Table::GetDouble(int columnIndex, double nullValue) const
{
    const char* cell = Cell(columnIndex);
    return cell != nullptr ? std::strtod(cell, nullptr) : nullValue;
}

double wxSQLite3Table::GetDouble(const std::string& columnName, double nullValue) const
{
    return GetDouble(FindColumnIndex(columnName), nullValue);
}

bool wxSQLite3Table::GetBool(int columnIndex) const
{
    const char* cell = Cell(columnIndex);
    // NULL, "0" and also "true" are false, since strtol finds no number in the last; "2" and "-1"
    // are true.
    return cell != nullptr && std::strtol(cell, nullptr, 10) != 0;
}

bool wxSQLite3Table::GetBool(const std::string& columnName) const
{
    return GetBool(FindColumnIndex(columnName));
}
