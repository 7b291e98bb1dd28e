#pragma once
// Helpers for tests of the byte forms: the bytes an object writes, and a
// buffer holding given bytes.
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "core/RawData.h"

namespace FerryTest {

typedef std::vector<unsigned char> Bytes;
typedef boost::shared_ptr<Varmel::Data::RawData> Buffer;

// Writes the object into a buffer of exactly getSize() bytes.
template <typename T> Bytes bytesOf(const T& object)
{
    Buffer buffer(new Varmel::Data::RawData(static_cast<unsigned long>(object.getSize())));
    EXPECT_TRUE(object.write(buffer));
    EXPECT_EQ(buffer->getRemainingBytes(), 0u);
    return Bytes(buffer->getRawData(), buffer->getRawData() + buffer->getTotalBytes());
}

inline Buffer bufferOf(const Bytes& bytes)
{
    return Buffer(new Varmel::Data::RawData(bytes.data(), bytes.size(), true));
}

} // namespace FerryTest
