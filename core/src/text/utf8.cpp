#include "text/utf8.h"

namespace oq::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 when the bytes there are ill-formed; in that
// case `bad` receives the length of the maximal ill-formed subpart (at least 1).
size_t sequenceAt(std::string_view s, size_t pos, size_t& bad) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= s.size()) return 0;
    const unsigned char b = byte(pos + i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
    bad = i + 1;
  }
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t bad = 0;
    const size_t length = sequenceAt(bytes, pos, bad);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t bad = 0;
    const size_t length = sequenceAt(bytes, pos, bad);
    if (length == 0) {
      out.append(kReplacement);
      pos += bad;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

char32_t decodeAt(std::string_view valid, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(valid[i])); };
  const char32_t b0 = byte(pos);
  size_t length = 1;
  char32_t c = b0;
  if (b0 >= 0xF0) {
    length = 4;
    c = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    length = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    length = 2;
    c = b0 & 0x1F;
  }
  for (size_t i = 1; i < length && pos + i < valid.size(); ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
  pos += length;
  return c;
}

bool isHiddenControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

std::string withoutHiddenControls(std::string_view raw) {
  const std::string valid = toValidUtf8(raw);
  std::string clean;
  clean.reserve(valid.size());
  for (size_t pos = 0; pos < valid.size();) {
    const size_t start = pos;
    if (isHiddenControl(decodeAt(valid, pos))) {
      clean.push_back('_');
    } else {
      clean.append(valid, start, pos - start);
    }
  }
  return clean;
}

}  // namespace oq::text
