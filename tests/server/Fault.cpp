/*
 * Builds the fault records that a FaultInjector later matches against requests. Each static
 * builder starts from the struct's defaults (hit once, skip none), sets the path and a kind, and
 * fills the values that go with it; some derive their fault from another builder. The two chained
 * setters then narrow or extend the result.
 */
#include "server/Fault.h"

namespace FerryTest {

Fault Fault::answer(const std::string& path, int status, const std::string& body)
{
    Fault f;
    f.path = path;
    f.kind = Kind::Status;
    f.status = status;
    f.body = body;
    return f;
}

Fault Fault::delay(const std::string& path, long ms)
{
    Fault f;
    f.path = path;
    f.kind = Kind::Delay;
    f.delayMs = ms;
    return f;
}

Fault Fault::cut(const std::string& path, long long afterBytes)
{
    Fault f;
    f.path = path;
    f.kind = Kind::CutBody;
    f.cutAfter = afterBytes;
    return f;
}

Fault Fault::drop(const std::string& path)
{
    Fault f;
    f.path = path;
    f.kind = Kind::Drop;
    return f;
}

Fault Fault::refuse(const std::string& path, const std::string& message)
{
    Fault f;
    f.path = path;
    f.kind = Kind::Refuse;
    f.body = message;
    return f;
}

Fault Fault::trickle(const std::string& path, long msPerByte)
{
    Fault f;
    f.path = path;
    f.kind = Kind::Trickle;
    f.trickleMs = msPerByte;
    return f;
}

Fault Fault::trickleBody(const std::string& path, long msPerByte)
{
    // Differs from a full trickle only in the head, so the pause per byte stays set in one place.
    Fault f = trickle(path, msPerByte);
    f.trickleHead = false;
    return f;
}

Fault Fault::storeLate(const std::string& path, long ms)
{
    Fault f;
    f.path = path;
    f.kind = Kind::StoreLate;
    f.storeMs = ms;
    return f;
}

Fault Fault::holdStore(const std::string& path)
{
    return storeLate(path, -1);
}

Fault Fault::removeLate(const std::string& path, long ms)
{
    Fault f = storeLate(path, ms);
    // Keeps storeMs as storeLate set it, so the -1 of a held removal carries through.
    f.kind = Kind::RemoveLate;
    return f;
}

Fault Fault::holdRemoval(const std::string& path)
{
    return removeLate(path, -1);
}

// Changes this object and returns a reference to it; a chain on a temporary must be copied within
// the same expression. Repeated calls add conditions that must all hold.
Fault& Fault::where(const std::string& field, const std::string& value)
{
    fields.emplace_back(field, value);
    return *this;
}

Fault& Fault::withHeader(const std::string& name, const std::string& value)
{
    headers.emplace_back(name, value);
    return *this;
}

} // namespace FerryTest
