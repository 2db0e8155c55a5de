#pragma once
// Element buffers with checked sizes: MemoryBlockRef views memory owned elsewhere,
// MemoryBlock owns its array. Tiles, compressed tiles and lookup tables travel in
// these. Also the integer base-2 logarithm of the level arithmetic and the small
// heap matrix cmatrix.

#include "libutil/BlockPool.h"
#include "libutil/Exceptions.h"
#include "libutil/StringConversion.h"
#include "libutil/Translate.h"

#include <Imath/half.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

// The element type as internal-error texts spell it. The spellings of the types
// the program uses are fixed, so that messages read the same on every compiler.
template <typename T> struct ElementTypeName {
  static std::string text() { return typeName(typeid(T)); }
};
template <> struct ElementTypeName<unsigned char> {
  static std::string text() { return "unsigned char"; }
};
template <> struct ElementTypeName<char> {
  static std::string text() { return "char"; }
};
template <> struct ElementTypeName<unsigned long> {
  static std::string text() { return "unsigned long"; }
};
template <> struct ElementTypeName<half> {
  static std::string text() { return "class half"; }
};

// "Class<element>::function"; built only when a check fails.
template <typename T>
std::string elementFunctionName(const char* classTemplate, const char* function) {
  return std::string(classTemplate) + "<" + ElementTypeName<T>::text() + ">::" + function;
}

template <typename T> class MemoryBlockRef {
public:
  MemoryBlockRef() = default;
  MemoryBlockRef(T* data, std::int32_t size) : data_(data), size_(size) {
    KALVORA_CHECK(size >= 0, elementFunctionName<T>("MemoryBlockRef", "__ctor").c_str());
  }

  T* data() const { return data_; }
  std::int32_t size() const { return size_; }

  // Fills the whole view from `source`; a length other than size() is a caller
  // bug and copies nothing.
  void memcpy(const T* source, std::int32_t n) {
    KALVORA_CHECK(n == size_, elementFunctionName<T>("MemoryBlockRef", "memcpy").c_str());
    if (n > 0)
      std::copy_n(source, n, data_);
  }

protected:
  T* data_ = nullptr;
  std::int32_t size_ = 0;
};

template <typename T> class MemoryBlock : public MemoryBlockRef<T> {
public:
  MemoryBlock() = default;
  explicit MemoryBlock(std::int32_t n) { allocate(n); }
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  MemoryBlock(MemoryBlock&& other) noexcept { take(other); }
  MemoryBlock& operator=(MemoryBlock&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~MemoryBlock() { clear(); }

  // The contents are neither kept nor initialised, except that asking for the
  // current size keeps the buffer as it is: callers reuse one block per tile.
  void allocate(std::int32_t n) {
    KALVORA_CHECK(n >= 0, elementFunctionName<T>("MemoryBlock", "allocate").c_str());
    if (n == this->size_)
      return;
    T* fresh = n > 0 ? new T[static_cast<std::size_t>(n)] : nullptr;
    clear();
    this->data_ = fresh;
    this->size_ = n;
  }

  // Like allocate, for blocks that come and go by the hundred at one size (tile
  // pixels): the memory comes from the block pool and goes back to it, so a block
  // released by one tile serves the next without new page faults. Keeps the
  // buffer when it is pooled already and of size n.
  void allocatePooled(std::int32_t n) {
    static_assert(std::is_trivially_default_constructible<T>::value &&
                      std::is_trivially_destructible<T>::value,
                  "pooled blocks hold plain elements");
    KALVORA_CHECK(n >= 0, elementFunctionName<T>("MemoryBlock", "allocatePooled").c_str());
    if (n == this->size_ && (pooled || n == 0))
      return;
    T* fresh = n > 0 ? reinterpret_cast<T*>(BlockPool::take(bytesOf(n))) : nullptr;
    clear();
    this->data_ = fresh;
    this->size_ = n;
    pooled = n > 0;
  }

  // Like allocate, but keeps the first min(size(), n) elements; used to trim a
  // compression output buffer to the bytes actually produced.
  void resize(std::int32_t n) {
    KALVORA_CHECK(n >= 0, elementFunctionName<T>("MemoryBlock", "resize").c_str());
    if (this->size_ == 0 || n == 0) {
      allocate(n);
      return;
    }
    if (n == this->size_)
      return;
    T* fresh = new T[static_cast<std::size_t>(n)];
    std::copy_n(this->data_, std::min(n, this->size_), fresh);
    clear();
    this->data_ = fresh;
    this->size_ = n;
  }

  void clear() {
    if (pooled)
      BlockPool::give(reinterpret_cast<char*>(this->data_), bytesOf(this->size_));
    else
      delete[] this->data_;
    this->data_ = nullptr;
    this->size_ = 0;
    pooled = false;
  }

private:
  static std::size_t bytesOf(std::int32_t n) { return static_cast<std::size_t>(n) * sizeof(T); }

  void take(MemoryBlock& other) {
    this->data_ = other.data_;
    this->size_ = other.size_;
    pooled = other.pooled;
    other.data_ = nullptr;
    other.size_ = 0;
    other.pooled = false;
  }

  bool pooled = false; // the array came from BlockPool, not from new[]
};

// Integer base-2 logarithm, rounded down. With `strict`, anything that is not a
// power of two (0 included) throws std::range_error.
inline int log2(unsigned int a, bool strict) {
  if (strict && (a == 0 || (a & (a - 1)) != 0))
    throw std::range_error(translate("log2 passed argument is no power of 2."));
  if (a == 0)
    throw std::range_error(translate("log2 passed argument is 0."));
  int result = 0;
  while (a > 1) {
    a >>= 1;
    ++result;
  }
  return result;
}

inline int log2(int a, bool strict) {
  if (strict && a <= 0)
    throw std::range_error(translate("log2 passed argument is no power of 2."));
  if (a <= 0)
    throw std::range_error(translate("log2 passed argument is <= 0."));
  return log2(static_cast<unsigned int>(a), strict);
}

// A rows x columns array of T on the heap, row-major, either owned or laid over
// memory that someone else releases.
template <typename T> class matrix_base {
public:
  matrix_base(const matrix_base&) = delete;
  matrix_base& operator=(const matrix_base&) = delete;
  virtual ~matrix_base() { release(); }

  T* data = nullptr;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  bool owned = false; // release data on destruction
  std::int32_t flag = 0;

protected:
  matrix_base(T* data, std::int32_t rows, std::int32_t columns, bool owned, std::int32_t flag)
      : data(data), rows(rows), columns(columns), owned(owned), flag(flag) {}

  void release() {
    if (owned)
      delete[] data;
    data = nullptr;
    owned = false;
  }
};

template <typename T> class cmatrix : public matrix_base<T> {
public:
  cmatrix(std::int32_t rows, std::int32_t columns, std::int32_t flag = 0)
      : matrix_base<T>(nullptr, 0, 0, false, flag) {
    allocate(rows, columns, "cmatrix::cmatrix");
  }
  // A view of rows x columns elements at `data`; never released here.
  cmatrix(T* data, std::int32_t rows, std::int32_t columns, std::int32_t flag = 0)
      : matrix_base<T>(data, rows, columns, false, flag) {
    KALVORA_CHECK(rows >= 0 && columns >= 0, "cmatrix::cmatrix");
  }

  // Keeps the buffer, and its contents, when the shape does not change;
  // otherwise the old contents are gone.
  void redim(std::int32_t rows, std::int32_t columns) {
    if (rows == this->rows && columns == this->columns)
      return;
    allocate(rows, columns, "cmatrix::redim");
  }

  T& operator()(std::int32_t row, std::int32_t column) {
    return this->data[static_cast<std::size_t>(row) * static_cast<std::size_t>(this->columns) +
                      static_cast<std::size_t>(column)];
  }
  const T& operator()(std::int32_t row, std::int32_t column) const {
    return this->data[static_cast<std::size_t>(row) * static_cast<std::size_t>(this->columns) +
                      static_cast<std::size_t>(column)];
  }

private:
  void allocate(std::int32_t rows, std::int32_t columns, const char* function) {
    KALVORA_CHECK(rows >= 0 && columns >= 0, function);
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    T* fresh = count > 0 ? new T[count] : nullptr;
    this->release();
    this->data = fresh;
    this->rows = rows;
    this->columns = columns;
    this->owned = true;
  }
};
