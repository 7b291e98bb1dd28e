#pragma once
// A settings row written out in one expression, for the tables of the tests.
#include <string>
#include <utility>
#include <vector>

#include "core/VariantRow.h"

namespace FerryTest {

inline Varmel::Data::VariantRow fields(
    const std::vector<std::pair<std::string, Varmel::Data::VariantField>>& entries)
{
    Varmel::Data::VariantRow row;
    for (const auto& entry : entries)
        row[entry.first] = entry.second;
    return row;
}

inline Varmel::Data::VariantField text(const std::string& value)
{
    return Varmel::Data::VariantField(value);
}

} // namespace FerryTest
