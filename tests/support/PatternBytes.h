#pragma once
#include <cstddef>
#include <string>

namespace FerryTest {

// Bytes that differ from position to position, made quickly; one seed gives
// the same bytes every time.
inline std::string patternBytes(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    unsigned x = seed;
    for (char& c : data)
    {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

} // namespace FerryTest
