#pragma once

class wxSQLite3FunctionContext;

// An SQL function over the rows of a group, once registered with
// wxSQLite3Database::CreateFunction. Per-group state lives in
// wxSQLite3FunctionContext::GetAggregateStruct.
class wxSQLite3AggregateFunction
{
public:
    virtual ~wxSQLite3AggregateFunction() = default;
    // One row of a group.
    virtual void Accumulate(wxSQLite3FunctionContext& ctx) = 0;
    // The group's result.
    virtual void Conclude(wxSQLite3FunctionContext& ctx) = 0;

private:
    friend class wxSQLite3FunctionContext;
    // Rows seen over the object's whole life, across groups.
    int m_count = 0;
};
