#pragma once

class wxSQLite3FunctionContext;

// An SQL function computed one call at a time, once registered with
// wxSQLite3Database::CreateFunction.
class wxSQLite3ScalarFunction
{
public:
    virtual ~wxSQLite3ScalarFunction() = default;
    // Reads the arguments from the context and sets the result there.
    virtual void Evaluate(wxSQLite3FunctionContext& ctx) = 0;
};
