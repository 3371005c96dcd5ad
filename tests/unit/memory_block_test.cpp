/*
 * Checks that MemoryBlock writes and reads 32-bit values in whichever byte order LittleEndian
 * selects at the time of the call, and that a read past the end throws.
 */
#include "platform/memory_block.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/exceptions.h"

namespace tintcheck {
namespace {

TEST(MemoryBlock, ReadsAndWritesBothByteOrders) {
    MemoryBlock block(8);
    block.LittleEndian = false;
    block.SetLong(0, -101);
    // Big-endian two's complement of -101 puts the sign bytes first.
    EXPECT_EQ(block.StringValue(0, 4), std::string("\xFF\xFF\xFF\x9B", 4));
    EXPECT_EQ(block.Long(0), -101);
    block.LittleEndian = true;
    block.SetLong(4, 0x01020304);
    EXPECT_EQ(block.StringValue(4, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(block.Long(4), 0x01020304);
    // Offset 5 needs bytes 5 to 8, and the block ends after byte 7.
    EXPECT_THROW(block.Long(5), OutOfBoundsException);
}

}  // namespace
}  // namespace tintcheck
