#pragma once
// Walks a ZIP archive's records the way the ZIP reader does (from the front:
// local entries with their data, directory entries, end records) before the
// reader sees it, because the reader sizes some of its buffers by what the
// file claims. A ZIP64 end record declares its own length in 64 bits, and
// the reader allocates that much before reading a byte of it, so a file of a
// few hundred bytes can ask for any amount of memory.
//
// Refused: ZIP64 end records and locators, ZIP64 size fields in any entry,
// a declared compressed or uncompressed size over the limit, files of 4 GiB
// or more (offsets there need ZIP64), and every file whose records the walk
// cannot follow from its first byte to its last: bytes that are no record, a
// record cut short, anything after the end record and its comment.
#include <cstddef>
#include <istream>

namespace Quellstor {

class ZipLayoutCheck
{
public:
    ZipLayoutCheck() = delete;

    // Throws Poco::Zip::ZipException naming the refused record; leaves the
    // stream cleared and at its start.
    static void check(std::istream& in, std::size_t sizeLimit);
};

} // namespace Quellstor
