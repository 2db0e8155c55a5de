/*
 * Tests the owning array MemoryBlock, the non-owning MemoryBlockRef, the two integer log2
 * overloads and the matrix cmatrix. Ownership is observed through pointers: an unchanged address
 * means the buffer was kept, null means nothing is held. Some checks, such as writes to a last
 * element or a view going out of scope, show a fault only when the tests run under
 * AddressSanitizer. The error tests make the bad call, compare the exception's text and then,
 * where an object survives, check that it kept its old state.
 */
#include "libutil/MemoryBlock.h"
#include "tests/support/InternalError.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks in this library's MemoryBlock header.
void expectInternalError(const std::function<void()>& action, const std::string& function) {
  ::expectInternalError(action, function, {"MemoryBlock.h"});
}

// Writes n consecutive character codes from first upwards, so 10 elements from 'a' read
// "abcdefghij" and a lost or shifted byte becomes visible. The array must have room for n
// elements; with n of 0 or less nothing is written.
void fill(char* data, int n, char first) {
  for (int i = 0; i < n; ++i)
    data[i] = static_cast<char>(first + i);
}

TEST(MemoryBlock, AllocateWithTheCurrentSizeKeepsBufferAndContents) {
  MemoryBlock<char> block(10);
  ASSERT_NE(block.data(), nullptr);
  fill(block.data(), 10, 'a');
  // Taken before the call, because only the address can tell a kept buffer from a new one with
  // equal contents.
  char* const before = block.data();

  block.allocate(10);
  EXPECT_EQ(block.data(), before);
  EXPECT_EQ(block.size(), 10);
  EXPECT_EQ(std::string(block.data(), 10), "abcdefghij");

  // A smaller size is still a different size. Only the new size and room are checked here, not the
  // old contents; keeping those is tested for resize.
  block.allocate(3);
  EXPECT_EQ(block.size(), 3);
  ASSERT_NE(block.data(), nullptr);
  block.data()[2] = 'x'; // the new array really has 3 writable elements (ASan)
}

TEST(MemoryBlock, EmptyBlocksHoldNoArray) {
  MemoryBlock<unsigned long> empty;
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.size(), 0);

  MemoryBlock<unsigned char> zero(0);
  EXPECT_EQ(zero.data(), nullptr);
  EXPECT_EQ(zero.size(), 0);

  // Starts with a real array, so that allocate(0) has something to give up.
  MemoryBlock<unsigned char> block(16);
  block.allocate(0);
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.size(), 0);

  // Filled again for the same reason: clear() must get from a held array to null and 0, not just
  // leave an empty block empty.
  block.allocate(4);
  block.clear();
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.size(), 0);
}

TEST(MemoryBlock, ResizeKeepsTheLeadingBytes) {
  MemoryBlock<char> block(10);
  fill(block.data(), 10, 'a');

  block.resize(4);
  ASSERT_EQ(block.size(), 4);
  EXPECT_EQ(std::string(block.data(), 4), "abcd");

  // Growing from 4 to 6 must carry over the four kept bytes. Elements 4 and 5 are not compared,
  // since this test promises nothing about their values; the write to index 5 only shows that the
  // room exists.
  block.resize(6);
  ASSERT_EQ(block.size(), 6);
  EXPECT_EQ(std::string(block.data(), 4), "abcd");
  block.data()[5] = 'z';

  // Resizing to the current size must not move the array, so pointers taken earlier stay usable.
  char* const before = block.data();
  block.resize(6);
  EXPECT_EQ(block.data(), before);

  block.resize(0);
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.size(), 0);
}

TEST(MemoryBlock, ResizeOfAnEmptyBlockAllocates) {
  MemoryBlock<char> block;
  block.resize(7);
  EXPECT_EQ(block.size(), 7);
  ASSERT_NE(block.data(), nullptr);
  block.data()[6] = 'q';
}

// The four blocks have different element types, because the reported function name includes the
// type, and different sizes, so the checks at the end can tell them apart.
TEST(MemoryBlock, NegativeSizesAreInternalErrorsThatChangeNothing) {
  MemoryBlock<unsigned char> bytes(2);
  MemoryBlock<char> chars(3);
  MemoryBlock<unsigned long> longs(4);
  MemoryBlock<int> ints(5);

  expectInternalError([&] { bytes.allocate(-1); }, "MemoryBlock<unsigned char>::allocate");
  expectInternalError([&] { chars.allocate(-5); }, "MemoryBlock<char>::allocate");
  // INT_MIN is the extreme case: its negation does not fit in an int.
  expectInternalError([&] { longs.allocate(INT_MIN); }, "MemoryBlock<unsigned long>::allocate");
  expectInternalError([&] { chars.resize(-1); }, "MemoryBlock<char>::resize");
  // Element types without a fixed spelling are named by the compiler's type name.
  expectInternalError([&] { ints.allocate(-1); }, "MemoryBlock<int>::allocate");
  // The expected name is allocate, not the constructor: a bad size given at construction is
  // reported from allocate.
  expectInternalError([] { MemoryBlock<char> block(-2); }, "MemoryBlock<char>::allocate");

  EXPECT_EQ(bytes.size(), 2);
  EXPECT_EQ(chars.size(), 3);
  EXPECT_EQ(longs.size(), 4);
  EXPECT_EQ(ints.size(), 5);
}

TEST(MemoryBlock, MovingHandsTheArrayOver) {
  MemoryBlock<char> source(5);
  fill(source.data(), 5, 'a');
  // Remembered before the move, as source reports null afterwards. Finding the same address in the
  // target proves that the array was handed over and not copied.
  char* const array = source.data();

  MemoryBlock<char> target(std::move(source));
  EXPECT_EQ(target.data(), array);
  EXPECT_EQ(target.size(), 5);
  // The moved-from state is what this test is about.
  EXPECT_EQ(source.data(), nullptr); // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.size(), 0);       // NOLINT(bugprone-use-after-move)

  // Has an array of its own, so the assignment has to release 2 elements before or after taking
  // over the 5.
  MemoryBlock<char> other(2);
  other = std::move(target); // releases other's old array (leak check under ASan)
  EXPECT_EQ(other.data(), array);
  EXPECT_EQ(std::string(other.data(), 5), "abcde");
  EXPECT_EQ(target.data(), nullptr); // NOLINT(bugprone-use-after-move)
}

TEST(MemoryBlockRef, ViewsWithoutOwning) {
  char buffer[4] = {'w', 'x', 'y', 'z'};
  {
    MemoryBlockRef<char> view(buffer, 4);
    EXPECT_EQ(view.data(), buffer);
    EXPECT_EQ(view.size(), 4);
  } // a stack buffer released here would be caught by ASan

  // A block can be used wherever a view is expected; the reference must show the block's own
  // array, not a copy.
  MemoryBlock<char> block(3);
  const MemoryBlockRef<char>& asView = block;
  EXPECT_EQ(asView.data(), block.data());
  EXPECT_EQ(asView.size(), 3);
}

TEST(MemoryBlockRef, NegativeSizeIsAnInternalError) {
  // Real one-element arrays, so the size of -1 is the only thing wrong with each call.
  unsigned char bytes[1] = {};
  half halves[1] = {};
  expectInternalError([&] { MemoryBlockRef<unsigned char>(bytes, -1); },
                      "MemoryBlockRef<unsigned char>::__ctor");
  expectInternalError([&] { MemoryBlockRef<half>(halves, -1); },
                      "MemoryBlockRef<class half>::__ctor");
}

TEST(MemoryBlockRef, MemcpyNeedsExactlyTheViewsSize) {
  char target[4] = {'.', '.', '.', '.'};
  MemoryBlockRef<char> view(target, 4);
  // One element more than the target, so for n = 5 the source is long enough and only the view's
  // size of 4 stands against the call.
  const char source[5] = {'a', 'b', 'c', 'd', 'e'};

  // Too few, too many, none and negative: a shorter copy is refused just like a longer one, since
  // n must equal the view's size.
  for (int n : {3, 5, 0, -1})
    expectInternalError([&] { view.memcpy(source, n); }, "MemoryBlockRef<char>::memcpy");
  // Checked after all four refusals, to show that none of them wrote even a part.
  EXPECT_EQ(std::string(target, 4), "....");

  view.memcpy(source, 4);
  EXPECT_EQ(std::string(target, 4), "abcd");
}

TEST(MemoryBlockRef, MemcpyCopiesOneBlockIntoAnotherOfTheSameSize) {
  MemoryBlock<char> from(6);
  fill(from.data(), 6, 'k');
  MemoryBlock<char> to(6);
  to.memcpy(from.data(), from.size());
  EXPECT_EQ(std::string(to.data(), 6), "klmnop");
  EXPECT_NE(to.data(), from.data());

  // Both pointers are null here, yet the call is valid because the sizes, 0 and 0, agree.
  MemoryBlock<char> emptyTarget;
  MemoryBlock<char> emptySource;
  EXPECT_NO_THROW(emptyTarget.memcpy(emptySource.data(), emptySource.size()));
}

// The u suffix selects the unsigned overload, a plain literal the signed one. With true the
// argument must be an exact power of 2; with false the result is rounded down, so 12 gives 3
// because 8 <= 12 < 16. Zero and negative values fail either way, but the message depends on the
// flag and, without it, on the overload.
TEST(Log2, UnsignedAndSignedOverloads) {
  struct Case {
    std::function<int()> call;
    const char* label;
    int result;          // when no error is expected
    const char* message; // the std::range_error text, or null
  };
  const char* const noPower = "log2 passed argument is no power of 2.";
  const Case cases[] = {
      {[] { return log2(8u, true); }, "8u strict", 3, nullptr},
      {[] { return log2(1u, true); }, "1u strict", 0, nullptr},
      {[] { return log2(12u, false); }, "12u", 3, nullptr},
      {[] { return log2(1u, false); }, "1u", 0, nullptr},
      {[] { return log2(0x80000000u, true); }, "2^31 strict", 31, nullptr},
      {[] { return log2(0xFFFFFFFFu, false); }, "2^32-1", 31, nullptr},
      {[] { return log2(12u, true); }, "12u strict", 0, noPower},
      {[] { return log2(0u, true); }, "0u strict", 0, noPower},
      {[] { return log2(0u, false); }, "0u", 0, "log2 passed argument is 0."},
      {[] { return log2(8, true); }, "8 strict", 3, nullptr},
      {[] { return log2(12, false); }, "12", 3, nullptr},
      {[] { return log2(INT_MAX, false); }, "INT_MAX", 30, nullptr},
      {[] { return log2(1 << 30, true); }, "2^30 strict", 30, nullptr},
      {[] { return log2(12, true); }, "12 strict", 0, noPower},
      {[] { return log2(0, true); }, "0 strict", 0, noPower},
      {[] { return log2(-8, true); }, "-8 strict", 0, noPower},
      {[] { return log2(0, false); }, "0", 0, "log2 passed argument is <= 0."},
      {[] { return log2(-8, false); }, "-8", 0, "log2 passed argument is <= 0."},
      {[] { return log2(INT_MIN, false); }, "INT_MIN", 0, "log2 passed argument is <= 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A null message marks a case that must return; in the others the result field is not looked
    // at.
    if (!c.message) {
      EXPECT_EQ(c.call(), c.result);
      continue;
    }
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(CMatrix, OwnsARowMajorArray) {
  cmatrix<int> m(2, 3);
  EXPECT_TRUE(m.owned);
  EXPECT_EQ(m.rows, 2);
  EXPECT_EQ(m.columns, 3);
  EXPECT_EQ(m.flag, 0);
  ASSERT_NE(m.data, nullptr);
  // Each value encodes its position, so a swapped row and column would show: m(1, 2) is 12 and
  // lies at index 1 * 3 + 2 = 5 of the array.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      m(r, c) = 10 * r + c;
  const int expected[] = {0, 1, 2, 10, 11, 12};
  EXPECT_EQ(std::vector<int>(m.data, m.data + 6), std::vector<int>(expected, expected + 6));
  // Reads through a const reference, to cover the const form of the call operator.
  const cmatrix<int>& constant = m;
  EXPECT_EQ(constant(1, 2), 12);
}

TEST(CMatrix, RedimKeepsTheBufferOnlyForTheSameShape) {
  cmatrix<double> m(2, 2);
  m(1, 1) = 4.5;
  double* const before = m.data;

  // The same shape is a no-op: address and contents both stay.
  m.redim(2, 2);
  EXPECT_EQ(m.data, before);
  EXPECT_EQ(m(1, 1), 4.5);

  // Same element count, other shape: still a new layout.
  m.redim(1, 4);
  EXPECT_EQ(m.rows, 1);
  EXPECT_EQ(m.columns, 4);
  EXPECT_TRUE(m.owned);
  m(0, 3) = 1.0;

  m.redim(3, 5);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.columns, 5);
  m(2, 4) = 2.0; // writable to the last element (ASan)

  // No rows means no elements, so the matrix holds no array even though the column count is 5.
  m.redim(0, 5);
  EXPECT_EQ(m.data, nullptr);
}

TEST(CMatrix, ViewsExternalDataUntilRedimensioned) {
  float external[6] = {};
  {
    cmatrix<float> view(external, 2, 3);
    EXPECT_FALSE(view.owned);
    EXPECT_EQ(view.data, external);
    // Row 1, column 0 of a 2 x 3 view is element 1 * 3 + 0 = 3 of the external array, which is
    // read back at the end.
    view(1, 0) = 7.0f;

    view.redim(2, 3);
    EXPECT_EQ(view.data, external);
    EXPECT_FALSE(view.owned);

    // A new shape needs 9 elements where the external array has 6, so the matrix must switch to an
    // array of its own and leave the external one alone.
    view.redim(3, 3);
    EXPECT_NE(view.data, external);
    EXPECT_TRUE(view.owned);
  } // releasing the stack array would be caught by ASan
  EXPECT_EQ(external[3], 7.0f);
}

TEST(CMatrix, NegativeShapesAreInternalErrors) {
  try {
    cmatrix<int> m(-1, 2);
    ADD_FAILURE() << "no exception";
  } catch (const EInternalError& e) {
    // Only the first line of the text, which names the function, is compared.
    EXPECT_EQ(textLines(e.what()).at(0), "Internal error in function 'cmatrix::cmatrix'");
  }
  cmatrix<int> m(1, 1);
  try {
    m.redim(2, -1);
    ADD_FAILURE() << "no exception";
  } catch (const EInternalError& e) {
    EXPECT_EQ(textLines(e.what()).at(0), "Internal error in function 'cmatrix::redim'");
  }
  // The refused redim must leave the old 1 x 1 shape in place.
  EXPECT_EQ(m.rows, 1);
  EXPECT_EQ(m.columns, 1);
}

} // namespace
