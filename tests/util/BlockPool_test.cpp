#include "libutil/BlockPool.h"
#include "libutil/MemoryBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t tileBytes = 512 * 512 * 6; // a half RGB tile

// Each test uses sizes of its own, so blocks left by another test do not count.
struct Taken {
  char* block;
  std::size_t bytes;
};

TEST(BlockPool, AReleasedBlockServesTheNextTakerOfItsSize) {
  const std::size_t bytes = tileBytes + 64;
  char* first = BlockPool::take(bytes);
  char* keep = BlockPool::take(bytes); // keeps the mapping alive
  BlockPool::give(first, bytes);
  char* other = BlockPool::take(bytes + 64 * 7); // another size: another mapping
  EXPECT_NE(other, first);
  char* again = BlockPool::take(bytes);
  EXPECT_EQ(again, first);
  for (const Taken t : {Taken{again, bytes}, Taken{keep, bytes}, Taken{other, bytes + 64 * 7}})
    BlockPool::give(t.block, t.bytes);
}

// Blocks are aligned, lie apart, and each holds what was written to it.
TEST(BlockPool, BlocksAreSeparateAndAligned) {
  for (const std::size_t bytes : {std::size_t(100000), tileBytes + 128, std::size_t(3 << 20)}) {
    SCOPED_TRACE(bytes);
    std::vector<char*> blocks;
    for (int i = 0; i < 20; ++i) {
      char* block = BlockPool::take(bytes);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
      std::memset(block, i, bytes);
      blocks.push_back(block);
    }
    std::vector<char*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i)
      EXPECT_GE(static_cast<std::size_t>(sorted[i] - sorted[i - 1]), bytes);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(blocks[i][0], static_cast<char>(i));
      EXPECT_EQ(blocks[i][bytes - 1], static_cast<char>(i));
      BlockPool::give(blocks[i], bytes);
    }
  }
}

// Memory goes back to the system once no block of a mapping is taken, so closing
// every image leaves nothing behind.
TEST(BlockPool, MappingsGoBackWhenAllTheirBlocksAreFree) {
  const std::size_t bytes = tileBytes + 192;
  const std::size_t before = BlockPool::mappedBytes();
  std::vector<char*> blocks;
  for (int i = 0; i < 40; ++i)
    blocks.push_back(BlockPool::take(bytes));
  const std::size_t grown = BlockPool::mappedBytes() - before;
  EXPECT_GE(grown, 40 * bytes);
  EXPECT_LE(grown, 40 * bytes + (std::size_t(16) << 20)); // at most one mapping more
  // Freed in another order than taken.
  std::reverse(blocks.begin(), blocks.begin() + 20);
  for (char* block : blocks)
    BlockPool::give(block, bytes);
  EXPECT_EQ(BlockPool::mappedBytes(), before);
}

TEST(BlockPool, PooledMemoryBlocksReturnTheirArrayAndMoveIt) {
  const std::int32_t bytes = static_cast<std::int32_t>(tileBytes + 256);
  const std::size_t before = BlockPool::mappedBytes();
  {
    MemoryBlock<char> block;
    block.allocatePooled(bytes);
    ASSERT_NE(block.data(), nullptr);
    EXPECT_EQ(block.size(), bytes);
    EXPECT_GT(BlockPool::mappedBytes(), before);
    char* const array = block.data();
    block.allocatePooled(bytes); // same size: kept
    EXPECT_EQ(block.data(), array);

    MemoryBlock<char> moved(std::move(block));
    EXPECT_EQ(moved.data(), array);
    EXPECT_EQ(block.data(), nullptr);
    block.clear(); // owns nothing now: gives nothing back
    EXPECT_GT(BlockPool::mappedBytes(), before);

    moved.allocate(10); // a heap array replaces the pooled one, which goes back
    EXPECT_EQ(BlockPool::mappedBytes(), before);
    moved.allocatePooled(bytes);
    EXPECT_GT(BlockPool::mappedBytes(), before);
  }
  EXPECT_EQ(BlockPool::mappedBytes(), before);
}

// Tiles are taken on loader threads and given back on others. Run under
// ThreadSanitizer in CI.
TEST(BlockPool, ThreadsTakeAndGiveAtOnce) {
  const std::size_t bytes = 300000;
  const std::size_t before = BlockPool::mappedBytes();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, bytes] {
      std::vector<char*> mine;
      for (int i = 0; i < 300; ++i) {
        if (mine.size() < 8 || i % 3 == 0) {
          mine.push_back(BlockPool::take(bytes));
          std::memset(mine.back(), t, bytes);
        } else {
          char* block = mine[i % mine.size()];
          ASSERT_EQ(block[bytes / 2], static_cast<char>(t)); // nobody else wrote here
          BlockPool::give(block, bytes);
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(i % mine.size()));
        }
      }
      for (char* block : mine)
        BlockPool::give(block, bytes);
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(BlockPool::mappedBytes(), before);
}

} // namespace
