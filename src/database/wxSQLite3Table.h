#pragma once
#include <string>

// A whole query result held in memory (SQLite's get-table form), read row by
// row through SetRow. Movable, not copyable: one object frees the results.
class wxSQLite3Table
{
public:
    wxSQLite3Table();
    wxSQLite3Table(char** results, int rows, int cols);
    wxSQLite3Table(wxSQLite3Table&& other) noexcept;
    wxSQLite3Table& operator=(wxSQLite3Table&& other) noexcept;
    wxSQLite3Table(const wxSQLite3Table&) = delete;
    wxSQLite3Table& operator=(const wxSQLite3Table&) = delete;
    virtual ~wxSQLite3Table();

    int GetColumnCount() const;
    int GetRowCount() const;
    // Exact, case-sensitive match of the column name.
    int FindColumnIndex(const std::string& columnName) const;
    std::string GetColumnName(int columnIndex) const;
    void SetRow(int row);

    bool IsNull(int columnIndex) const;
    bool IsNull(const std::string& columnName) const;
    // SQL NULL gives "".
    std::string GetAsString(int columnIndex) const;
    std::string GetAsString(const std::string& columnName) const;
    std::string GetString(int columnIndex, const std::string& nullValue = "") const;
    std::string GetString(const std::string& columnName, const std::string& nullValue = "") const;
    int GetInt(int columnIndex, int nullValue = 0) const;
    int GetInt(const std::string& columnName, int nullValue = 0) const;
    // Digits with an optional leading "-" only; anything else (or a value out
    // of range) gives nullValue.
    long long GetInt64(int columnIndex, long long nullValue = 0) const;
    long long GetInt64(const std::string& columnName, long long nullValue = 0) const;
    double GetDouble(int columnIndex, double nullValue = 0.0) const;
    double GetDouble(const std::string& columnName, double nullValue = 0.0) const;
    bool GetBool(int columnIndex) const;
    bool GetBool(const std::string& columnName) const;

    void Finalize();
    void CheckResults() const;

private:
    // The cell of the current row; null for SQL NULL.
    const char* Cell(int columnIndex) const;

    int m_cols;
    int m_rows;
    int m_currentRow;
    char** m_results;
};
