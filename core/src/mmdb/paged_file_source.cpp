/*
 * Reads one file at random offsets through a fixed pool of maxPages page-sized slots in one
 * buffer, allocated on first read, evicting the least recently used page when the pool is full.
 * Each slot records its page index, its length and a stamp from clock_; pageSlots_ (or
 * farPageSlots_ for very large files) maps a page index back to its slot. page() is the fast path
 * for cached pages and falls back to fetch(); byteAt, contiguous, read and range are all built on
 * page(). Any pointer handed out may be overwritten by the next call, so callers copy or finish
 * with the bytes first.
 */
#include "mmdb/paged_file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "errors/format_error.h"

namespace oq::mmdb {
namespace {

// Files up to this many pages (16 GiB) index their pages through a flat table.
constexpr std::int64_t kFlatTablePages = std::int64_t{1} << 21;

[[noreturn]] void throwPastEnd() { throw FormatError("read past the end of the file"); }

}  // namespace

// The destructor does not run when the constructor throws, so each failure path below closes the
// descriptor itself.
PagedFileSource::PagedFileSource(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "cannot read the length of " + path);
  }
  // Opening a directory read-only succeeds, so it is rejected here rather than failing later on
  // the first read.
  if (S_ISDIR(info.st_mode)) {
    ::close(fd_);
    throw std::system_error(EISDIR, std::generic_category(), "cannot open " + path);
  }
  length_ = info.st_size;
  // Rounds up so a partial last page counts: a length of 8193 gives (8193 + 8191) / 8192 = 2
  // pages.
  const std::int64_t pages = (length_ + pageSize - 1) / pageSize;
  // For larger files the table stays empty, so every index falls through to farPageSlots_.
  if (pages <= kFlatTablePages) pageSlots_.assign(static_cast<std::size_t>(pages), 0);
}

PagedFileSource::~PagedFileSource() {
  if (fd_ >= 0) ::close(fd_);
}

// The flat table keeps its size and is only zeroed, so indexes keep going to it; fd_ of -1 makes
// any later fetch throw std::logic_error and keeps the destructor from closing twice.
void PagedFileSource::close() {
  slots_.clear();
  buffer_.reset();
  std::fill(pageSlots_.begin(), pageSlots_.end(), 0);
  farPageSlots_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The flat table stores slot + 1, so its zero entries come out as -1, the same answer the map
// gives for an absent page.
int PagedFileSource::slotOf(std::int64_t index) const {
  if (index < static_cast<std::int64_t>(pageSlots_.size()))
    return pageSlots_[static_cast<std::size_t>(index)] - 1;
  const auto found = farPageSlots_.find(index);
  return found == farPageSlots_.end() ? -1 : found->second;
}

// A slot of -1 writes 0 to the flat table or erases the map entry, so both stores mean "not
// cached" the same way.
void PagedFileSource::setSlotOf(std::int64_t index, int slot) {
  if (index < static_cast<std::int64_t>(pageSlots_.size())) {
    pageSlots_[static_cast<std::size_t>(index)] = slot + 1;
  } else if (slot < 0) {
    farPageSlots_.erase(index);
  } else {
    farPageSlots_[index] = slot;
  }
}

// page() only checks the flat table, so pages held in farPageSlots_ are found by the lookup here.
int PagedFileSource::fetch(std::int64_t index) {
  if (fd_ < 0) throw std::logic_error("the file source is closed");
  const int cached = index >= 0 ? slotOf(index) : -1;
  if (cached >= 0) return cached;
  // Only the last page is short: for a file of 10000 bytes, page 1 holds min(8192, 1808) = 1808
  // bytes and page 2 gives -6384, which raises.
  const std::int64_t size = std::min(pageSize, length_ - index * pageSize);
  if (index < 0 || size <= 0) throwPastEnd();
  // One allocation holds all maxPages pages and is left unzeroed, since every byte handed out is
  // first written by pread.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(maxPages * pageSize));

  int slot;
  if (static_cast<int>(slots_.size()) < maxPages) {
    slot = static_cast<int>(slots_.size());
    slots_.push_back(Slot{});
  } else {
    // The least recently used page's room (an empty slot first): the same as adding the page and
    // then dropping the least recent one.
    slot = 0;
    // Picks the slot with the smallest stamp; a slot emptied by a failed read has a stamp of 0 and
    // so is taken first.
    for (int i = 1; i < maxPages; ++i) {
      if (slots_[static_cast<std::size_t>(i)].used < slots_[static_cast<std::size_t>(slot)].used) slot = i;
    }
    Slot& old = slots_[static_cast<std::size_t>(slot)];
    // The evicted page must stop pointing at this slot before its bytes are overwritten.
    if (old.page >= 0) setSlotOf(old.page, -1);
    old = Slot{};
  }
  std::uint8_t* target = buffer_.get() + slot * pageSize;
  std::int64_t done = 0;
  while (done < size) {
    // A failed read leaves the slot empty, the first to be taken by the next read.
    const ssize_t got = ::pread(fd_, target + done, static_cast<std::size_t>(size - done), index * pageSize + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read the database");
    if (got == 0) throwPastEnd();  // the file shrank under us
    done += got;
  }
  // The stamp stays 0 here; page() passes the slot to use(), which stamps it as the most recent.
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  s.page = index;
  s.size = static_cast<std::size_t>(size);
  setSlotOf(index, slot);
  return slot;
}

int PagedFileSource::byteAt(std::int64_t offset) {
  if (offset < 0) throw std::out_of_range("negative file offset");
  std::size_t size = 0;
  const std::uint8_t* bytes = page(offset / pageSize, &size);
  const auto inPage = static_cast<std::size_t>(offset % pageSize);
  // Reached for an offset inside the last page but beyond the file's end.
  if (inPage >= size) throw std::out_of_range("offset past the end of the file");
  return bytes[inPage];
}

const std::uint8_t* PagedFileSource::contiguous(std::int64_t offset, std::size_t length) {
  if (offset < 0) throwPastEnd();
  const auto inPage = static_cast<std::size_t>(offset % pageSize);
  // Checked before any fetch, so nothing is read for a straddling request: offset 8190 with length
  // 4 gives 8194 > 8192.
  if (inPage + length > static_cast<std::size_t>(pageSize)) return nullptr;
  std::size_t size = 0;
  const std::uint8_t* bytes = page(offset / pageSize, &size);
  if (inPage + length > size) throwPastEnd();
  return bytes + inPage;
}

void PagedFileSource::read(std::int64_t offset, std::size_t length, std::uint8_t* out) {
  if (offset < 0) throwPastEnd();
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    std::size_t size = 0;
    const std::uint8_t* bytes = page(at / pageSize, &size);
    const auto inPage = static_cast<std::size_t>(at % pageSize);
    if (inPage >= size) throwPastEnd();
    // The copy finishes before the next page() call can reuse the slot. Offset 8190 with length 4
    // copies 2 bytes from one page, then 2 from the next.
    const std::size_t piece = std::min(size - inPage, length - done);
    std::memcpy(out + done, bytes + inPage, piece);
    done += piece;
  }
}

MmdbBytes PagedFileSource::range(std::int64_t offset, std::int64_t length) {
  if (length < 0) throw std::invalid_argument("negative length");
  // Compares length with length_ - offset rather than adding offset + length, which could
  // overflow, and rejects the request before allocating.
  if (offset < 0 || length > length_ - offset) throwPastEnd();
  MmdbBytes out(static_cast<std::size_t>(length));
  read(offset, out.size(), out.data());
  return out;
}

std::vector<std::int64_t> PagedFileSource::cachedPages() const {
  std::vector<const Slot*> held;
  for (const Slot& slot : slots_) {
    if (slot.page >= 0) held.push_back(&slot);
  }
  // Ascending stamps put the least recently used page first.
  std::sort(held.begin(), held.end(), [](const Slot* a, const Slot* b) { return a->used < b->used; });
  std::vector<std::int64_t> pages;
  for (const Slot* slot : held) pages.push_back(slot->page);
  return pages;
}

}  // namespace oq::mmdb
