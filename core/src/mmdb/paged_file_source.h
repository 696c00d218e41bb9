#pragma once
// Random access to one file through a small cache of pages, so a large database is never read whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mmdb/mmdb_value.h"

namespace oq::mmdb {

class PagedFileSource {
 public:
  static constexpr std::int64_t pageSize = 8192;
  static constexpr int maxPages = 256;  // at most 2 MiB of pages are held

  // Opens the file for reading and reads its length; throws std::system_error when it cannot.
  explicit PagedFileSource(const std::string& path);
  ~PagedFileSource();
  PagedFileSource(const PagedFileSource&) = delete;
  PagedFileSource& operator=(const PagedFileSource&) = delete;

  std::int64_t length() const { return length_; }

  // The byte at offset (0 to 255). An offset past the end of the last page raises FormatError
  // "read past the end of the file"; one inside the last page but past the file's end, and a
  // negative one, raise std::out_of_range.
  int byteAt(std::int64_t offset);

  // A fresh copy of `length` bytes from offset; FormatError "read past the end of the file" when
  // the file ends first, std::invalid_argument for a negative length.
  MmdbBytes range(std::int64_t offset, std::int64_t length);

  // Copies `length` bytes from offset into out, with the checks of range().
  void read(std::int64_t offset, std::size_t length, std::uint8_t* out);

  // The `length` bytes at offset when they lie inside one page, else nullptr (and nothing is read).
  // The pointer stays valid until the next call on this source. Offsets past the file raise as
  // range() does.
  const std::uint8_t* contiguous(std::int64_t offset, std::size_t length);

  // The bytes of page `index` (fetched when needed, and made the most recent); *size is the page's
  // length. Valid until the next call on this source.
  const std::uint8_t* page(std::int64_t index, std::size_t* size) {
    if (index >= 0 && index < static_cast<std::int64_t>(pageSlots_.size())) {
      const int cached = pageSlots_[static_cast<std::size_t>(index)] - 1;
      if (cached >= 0) return use(cached, size);
    }
    return use(fetch(index), size);
  }

  // Empties the cache and closes the file; later reads raise std::logic_error.
  void close();

  // The cached page indexes, least recently used first.
  std::vector<std::int64_t> cachedPages() const;

 private:
  struct Slot {
    std::int64_t page = -1;  // -1: holds no page
    std::size_t size = 0;
    std::uint64_t used = 0;  // when it was last used, on the source's own clock; 0 for no page
  };

  const std::uint8_t* use(int slot, std::size_t* size) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    s.used = ++clock_;
    *size = s.size;
    return data(slot);
  }
  // Returns the slot holding page `index`, reading the page into the least recently used slot
  // when it is not cached.
  int fetch(std::int64_t index);
  int slotOf(std::int64_t index) const;
  void setSlotOf(std::int64_t index, int slot);
  const std::uint8_t* data(int slot) const { return buffer_.get() + slot * pageSize; }

  int fd_ = -1;
  std::int64_t length_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;  // maxPages pages, allocated on first read
  std::vector<Slot> slots_;
  std::uint64_t clock_ = 0;
  // Page index -> slot + 1 (0: not cached). A flat table for files of sane size, a hash map beyond.
  std::vector<std::int32_t> pageSlots_;
  std::unordered_map<std::int64_t, int> farPageSlots_;
};

}  // namespace oq::mmdb
