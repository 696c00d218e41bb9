#include "mmdb/paged_file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

PagedFileSource::PagedFileSource(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "cannot read the length of " + path);
  }
  length_ = info.st_size;
  const std::int64_t pages = (length_ + pageSize - 1) / pageSize;
  if (pages <= kFlatTablePages) pageSlots_.assign(static_cast<std::size_t>(pages), 0);
}

PagedFileSource::~PagedFileSource() {
  if (fd_ >= 0) ::close(fd_);
}

void PagedFileSource::close() {
  slots_.clear();
  buffer_.reset();
  newest_ = oldest_ = -1;
  std::fill(pageSlots_.begin(), pageSlots_.end(), 0);
  farPageSlots_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int PagedFileSource::slotOf(std::int64_t index) const {
  if (index < static_cast<std::int64_t>(pageSlots_.size()))
    return pageSlots_[static_cast<std::size_t>(index)] - 1;
  const auto found = farPageSlots_.find(index);
  return found == farPageSlots_.end() ? -1 : found->second;
}

void PagedFileSource::setSlotOf(std::int64_t index, int slot) {
  if (index < static_cast<std::int64_t>(pageSlots_.size())) {
    pageSlots_[static_cast<std::size_t>(index)] = slot + 1;
  } else if (slot < 0) {
    farPageSlots_.erase(index);
  } else {
    farPageSlots_[index] = slot;
  }
}

void PagedFileSource::unlink(int slot) {
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  if (s.newer >= 0) slots_[static_cast<std::size_t>(s.newer)].older = s.older; else newest_ = s.older;
  if (s.older >= 0) slots_[static_cast<std::size_t>(s.older)].newer = s.newer; else oldest_ = s.newer;
  s.newer = s.older = -1;
}

void PagedFileSource::pushNewest(int slot) {
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  s.older = newest_;
  s.newer = -1;
  if (newest_ >= 0) slots_[static_cast<std::size_t>(newest_)].newer = slot;
  newest_ = slot;
  if (oldest_ < 0) oldest_ = slot;
}

void PagedFileSource::pushOldest(int slot) {
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  s.page = -1;
  s.size = 0;
  s.newer = oldest_;
  s.older = -1;
  if (oldest_ >= 0) slots_[static_cast<std::size_t>(oldest_)].older = slot;
  oldest_ = slot;
  if (newest_ < 0) newest_ = slot;
}

int PagedFileSource::fetch(std::int64_t index) {
  if (index >= 0 && newest_ >= 0 && slots_[static_cast<std::size_t>(newest_)].page == index) return newest_;
  if (fd_ < 0) throw std::logic_error("the file source is closed");
  const int cached = index >= 0 ? slotOf(index) : -1;
  if (cached >= 0) {
    unlink(cached);
    pushNewest(cached);
    return cached;
  }
  const std::int64_t size = std::min(pageSize, length_ - index * pageSize);
  if (index < 0 || size <= 0) throwPastEnd();
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(maxPages * pageSize));

  int slot;
  if (static_cast<int>(slots_.size()) < maxPages) {
    slot = static_cast<int>(slots_.size());
    slots_.push_back(Slot{});
  } else {
    // Reuse the least recently used page's room: the same as adding the page and then dropping it.
    slot = oldest_;
    unlink(slot);
    if (slots_[static_cast<std::size_t>(slot)].page >= 0) setSlotOf(slots_[static_cast<std::size_t>(slot)].page, -1);
    slots_[static_cast<std::size_t>(slot)].page = -1;
  }
  std::uint8_t* target = buffer_.get() + slot * pageSize;
  std::int64_t done = 0;
  try {
    while (done < size) {
      const ssize_t got = ::pread(fd_, target + done, static_cast<std::size_t>(size - done), index * pageSize + done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read the database");
      if (got == 0) throwPastEnd();  // the file shrank under us
      done += got;
    }
  } catch (...) {
    // The slot holds no page now: keep it at the least recent end, so the next read takes it.
    pushOldest(slot);
    throw;
  }
  Slot& s = slots_[static_cast<std::size_t>(slot)];
  s.page = index;
  s.size = static_cast<std::size_t>(size);
  pushNewest(slot);
  setSlotOf(index, slot);
  return slot;
}

int PagedFileSource::byteAt(std::int64_t offset) {
  if (offset < 0) throw std::out_of_range("negative file offset");
  const int slot = fetch(offset / pageSize);
  const auto inPage = static_cast<std::size_t>(offset % pageSize);
  if (inPage >= slots_[static_cast<std::size_t>(slot)].size) throw std::out_of_range("offset past the end of the file");
  return data(slot)[inPage];
}

const std::uint8_t* PagedFileSource::contiguous(std::int64_t offset, std::size_t length) {
  if (offset < 0) throwPastEnd();
  const auto inPage = static_cast<std::size_t>(offset % pageSize);
  if (inPage + length > static_cast<std::size_t>(pageSize)) return nullptr;
  const int slot = fetch(offset / pageSize);
  if (inPage + length > slots_[static_cast<std::size_t>(slot)].size) throwPastEnd();
  return data(slot) + inPage;
}

void PagedFileSource::read(std::int64_t offset, std::size_t length, std::uint8_t* out) {
  if (offset < 0) throwPastEnd();
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    const int slot = fetch(at / pageSize);
    const auto inPage = static_cast<std::size_t>(at % pageSize);
    const std::size_t size = slots_[static_cast<std::size_t>(slot)].size;
    if (inPage >= size) throwPastEnd();
    const std::size_t piece = std::min(size - inPage, length - done);
    std::memcpy(out + done, data(slot) + inPage, piece);
    done += piece;
  }
}

MmdbBytes PagedFileSource::range(std::int64_t offset, std::int64_t length) {
  if (length < 0) throw std::invalid_argument("negative length");
  if (offset < 0 || length > length_ - offset) throwPastEnd();
  MmdbBytes out(static_cast<std::size_t>(length));
  read(offset, out.size(), out.data());
  return out;
}

std::vector<std::int64_t> PagedFileSource::cachedPages() const {
  std::vector<std::int64_t> pages;
  for (int slot = oldest_; slot >= 0; slot = slots_[static_cast<std::size_t>(slot)].newer) {
    if (slots_[static_cast<std::size_t>(slot)].page >= 0) pages.push_back(slots_[static_cast<std::size_t>(slot)].page);
  }
  return pages;
}

}  // namespace oq::mmdb
