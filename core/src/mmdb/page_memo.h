#pragma once
// The pages one look-up reads, each asked of the page cache once. A page fetched during the
// look-up is among the cache's most recent, so its bytes stay where they are until the cache has
// fetched maxPages other pages; the memo stops handing out bytes long before that.

#include <cstddef>
#include <cstdint>

#include "mmdb/paged_file_source.h"

namespace oq::mmdb {

class PageMemo {
 public:
  explicit PageMemo(PagedFileSource& source) : source_(source) {}
  PageMemo(const PageMemo&) = delete;
  PageMemo& operator=(const PageMemo&) = delete;

  PagedFileSource& source() { return source_; }

  // The `length` bytes at `offset` when they lie inside one page of the file; nullptr when they
  // do not (they straddle pages, run past the end of the file) or the memo is spent. Raises what
  // the cache raises for a page past the end.
  const std::uint8_t* bytes(std::int64_t offset, std::size_t length) {
    if (offset < 0) return nullptr;
    const std::int64_t index = offset / PagedFileSource::pageSize;
    const auto inPage = static_cast<std::size_t>(offset % PagedFileSource::pageSize);
    const Page* page = find(index);
    if (page == nullptr) return nullptr;
    return inPage + length <= page->size ? page->data + inPage : nullptr;
  }

  // The bytes from `offset` to the end of its page, their number in *available; nullptr past the
  // end of the file or when the memo is spent.
  const std::uint8_t* span(std::int64_t offset, std::size_t* available) {
    if (offset < 0 || offset >= source_.length()) return nullptr;
    const Page* page = find(offset / PagedFileSource::pageSize);
    const auto inPage = static_cast<std::size_t>(offset % PagedFileSource::pageSize);
    if (page == nullptr || inPage >= page->size) return nullptr;
    *available = page->size - inPage;
    return page->data + inPage;
  }

  // Counts a read that went to the cache directly (a node across two pages): it may have fetched.
  void countDirectRead() { fetched_ += 2; }

 private:
  struct Page {
    std::int64_t index = -1;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  static constexpr int kPages = 8;
  // Far below the cache's maxPages: the memo's pages cannot have been dropped meanwhile.
  static constexpr int kMostFetched = PagedFileSource::maxPages / 4;

  const Page* find(std::int64_t index) {
    if (fetched_ > kMostFetched) return nullptr;  // spent: nothing it holds is vouched for now
    if (pages_[last_].index == index) return &pages_[last_];
    for (int i = 0; i < kPages; ++i) {
      if (pages_[i].index == index) return &pages_[last_ = i];
    }
    if (++fetched_ > kMostFetched) return nullptr;
    Page& page = pages_[next_];
    page.data = source_.page(index, &page.size);
    page.index = index;
    last_ = next_;
    next_ = (next_ + 1) % kPages;
    return &page;
  }

  PagedFileSource& source_;
  Page pages_[kPages];
  int last_ = 0;
  int next_ = 0;
  int fetched_ = 0;
};

}  // namespace oq::mmdb
