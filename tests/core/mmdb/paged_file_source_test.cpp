#include "mmdb/paged_file_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "errors/format_error.h"
#include "fixture.h"

namespace oq::mmdb {
namespace {

using testing::Bytes;

// A file whose byte at offset i is i mod 251, so every page differs.
std::string patternFile(const testing::TempDir& dir, std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return dir.write("pattern.bin", bytes);
}

TEST(PagedFileSource, ReadsBytesAndRangesAcrossPages) {
  testing::TempDir dir;
  PagedFileSource source(patternFile(dir, 3 * 8192 + 100));
  EXPECT_EQ(source.length(), 3 * 8192 + 100);
  EXPECT_EQ(source.byteAt(8193), 8193 % 251);
  EXPECT_EQ(source.byteAt(3 * 8192 + 99), (3 * 8192 + 99) % 251);
  const Bytes piece = source.range(8190, 8192 + 5);  // three pages
  ASSERT_EQ(piece.size(), 8197u);
  for (std::size_t i = 0; i < piece.size(); ++i) ASSERT_EQ(piece[i], (8190 + i) % 251) << i;
  EXPECT_TRUE(source.range(5, 0).empty());

  EXPECT_THROW(source.byteAt(3 * 8192 + 100), std::out_of_range);  // inside the last page
  EXPECT_THROW(source.byteAt(4 * 8192), FormatError);
  EXPECT_THROW(source.range(3 * 8192 + 90, 11), FormatError);
  EXPECT_THROW(source.range(0, -1), std::invalid_argument);
  try {
    source.byteAt(5 * 8192);
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "read past the end of the file");
  }
}

TEST(PagedFileSource, KeepsTheMostRecentlyUsedPages) {
  testing::TempDir dir;
  PagedFileSource source(patternFile(dir, 300 * 8192));
  for (int page = 0; page < 256; ++page) source.byteAt(page * 8192);
  source.byteAt(5);  // page 0 becomes the most recent
  source.byteAt(256 * 8192);
  const auto cached = source.cachedPages();
  ASSERT_EQ(cached.size(), 256u);
  EXPECT_EQ(cached.front(), 2);  // page 1 was the least recently used and is gone
  EXPECT_EQ(cached[cached.size() - 2], 0);
  EXPECT_EQ(cached.back(), 256);
  EXPECT_EQ(source.byteAt(8192), 8192 % 251);  // read again, in place of page 2
  EXPECT_EQ(source.cachedPages().front(), 3);
  EXPECT_EQ(source.byteAt(256 * 8192 + 7), (256 * 8192 + 7) % 251);

  source.close();
  EXPECT_TRUE(source.cachedPages().empty());
}

TEST(PagedFileSource, FailedReadsLeaveTheCacheWhole) {
  // The file shrinks after the source read its length: each read of the lost page fails, and the
  // pages that were read before, and later ones, still work.
  testing::TempDir dir;
  const std::string path = patternFile(dir, 300 * 8192);
  PagedFileSource source(path);
  for (int page = 0; page < 256; ++page) source.byteAt(page * 8192);
  ASSERT_EQ(::truncate(path.c_str(), 280 * 8192), 0);
  for (int attempt = 0; attempt < 300; ++attempt) {
    EXPECT_THROW(source.byteAt(290 * 8192), FormatError);
  }
  EXPECT_EQ(source.byteAt(3), 3);
  EXPECT_EQ(source.byteAt(270 * 8192 + 1), (270 * 8192 + 1) % 251);
  const auto cached = source.cachedPages();
  EXPECT_EQ(cached.size(), 256u);
  EXPECT_EQ(cached.back(), 270);
  EXPECT_EQ(cached[cached.size() - 2], 0);
}

}  // namespace
}  // namespace oq::mmdb
