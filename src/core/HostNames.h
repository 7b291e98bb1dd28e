#pragma once
#include <string>

namespace Varmel {
namespace Sync {

// Words from which a default device name is made; indexed by the low four bits
// of a random number, so there are exactly sixteen.
extern const std::string gMyHostNames[16];

} // namespace Sync
} // namespace Varmel
