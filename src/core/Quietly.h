#pragma once
// For destructors, stop paths and the catch handlers at the edge of a thread
// or a job: steps whose failure has nowhere to go. A log line that cannot be
// written must neither skip what comes after it (the join of a thread, the
// removal of a partial file) nor leave as an exception of its own, which out
// of a destructor ends the program and out of a thread's loop ends the thread.
namespace Varmel {
namespace Util {

// Runs the step and drops whatever it throws.
template <class Step> void quietly(Step&& step) noexcept
{
    try
    {
        step();
    }
    catch (...)
    {
    }
}

} // namespace Util
} // namespace Varmel
