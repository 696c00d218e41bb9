#pragma once
// Frames on the link: a 4-byte big-endian length, then that many bytes of compact JSON. A frame of
// length 0 or above the cap makes the stream malformed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oq::link {

inline constexpr size_t kMaxFrame = size_t{1} << 20;

// The frame for one payload; throws std::length_error when the payload is empty or above the cap.
std::string encodeFrame(std::string_view payload, size_t maxFrame = kMaxFrame);

// Reassembles frames from a byte stream that arrives in arbitrary pieces.
class FrameReader {
 public:
  explicit FrameReader(size_t maxFrame = kMaxFrame) : maxFrame_(maxFrame) {}

  // Appends bytes; false once the stream is malformed (nothing more is taken after that).
  bool feed(const char* data, size_t size);
  // The next complete frame, if one has arrived.
  std::optional<std::string> next();
  bool failed() const { return failed_; }

 private:
  bool checkHeader();

  size_t maxFrame_;
  std::string buffer_;
  size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace oq::link
