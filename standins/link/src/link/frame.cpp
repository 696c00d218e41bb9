/*
 * Encodes and decodes length-prefixed frames. encodeFrame writes a 4-byte big-endian length before
 * the payload. FrameReader appends stream bytes to one buffer and checks each header as soon as
 * its 4 bytes are there. It then cuts out complete frames, advancing a read offset and compacting
 * the buffer lazily.
 */
#include "link/frame.h"

#include <stdexcept>

namespace oq::link {

std::string encodeFrame(std::string_view payload, size_t maxFrame) {
  if (payload.empty() || payload.size() > maxFrame) throw std::length_error("link frame size out of range");
  const auto size = static_cast<uint32_t>(payload.size());
  std::string frame;
  frame.reserve(4 + payload.size());
  // For a 300-byte payload the header bytes are 00 00 01 2C.
  frame.push_back(static_cast<char>(size >> 24));
  frame.push_back(static_cast<char>((size >> 16) & 0xFF));
  frame.push_back(static_cast<char>((size >> 8) & 0xFF));
  frame.push_back(static_cast<char>(size & 0xFF));
  frame.append(payload);
  return frame;
}

bool FrameReader::checkHeader() {
  // Fewer than 4 header bytes is not an error yet; the check waits for more.
  if (buffer_.size() - offset_ < 4) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const uint32_t size = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  if (size == 0 || size > maxFrame_) failed_ = true;
  return !failed_;
}

bool FrameReader::feed(const char* data, size_t size) {
  if (failed_) return false;
  // Consumed bytes are dropped only once they make up at least half the buffer, which limits how
  // often the rest is copied.
  if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(data, size);
  return checkHeader();
}

std::optional<std::string> FrameReader::next() {
  if (failed_ || !checkHeader() || buffer_.size() - offset_ < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
  const size_t size = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
  // The body has not fully arrived; the frame stays buffered.
  if (buffer_.size() - offset_ - 4 < size) return std::nullopt;
  std::string frame = buffer_.substr(offset_ + 4, size);
  offset_ += 4 + size;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  // Checks the following header at once, so a bad length is flagged even while its body is still
  // missing.
  checkHeader();
  return frame;
}

}  // namespace oq::link
