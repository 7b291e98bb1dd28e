/*
 * Defines the shared word table; the header's extern gives this const array external linkage.
 */
#include "core/HostNames.h"

namespace Varmel {
namespace Sync {

const std::string gMyHostNames[16] = {
    "andromeda", "antlia", "aquila", "ara", "auriga", "bootes", "caelum", "canis",
    "carina", "cassiopeia", "centaurus", "draco", "lyra", "orion", "pavo", "pegasus",
};

} // namespace Sync
} // namespace Varmel
