/*
 * Decodes an IP record into an IpinfoLite straight from the pages a PageMemo holds, and answers
 * handled=false for any shape it does not take on, so that the caller falls back to the full
 * decoder. decodeIpinfoOnHitPath builds a HitPath from the memo and the pointer base. decode opens
 * the record's page, follows at most one pointer to a map, and reads each key and value through
 * text(), which also follows at most one pointer. Every read goes through a Cursor that is bounded
 * by the byte count span() reports, so a value that runs past that count is refused.
 */
#include "mmdb/ipinfo_hit_path.h"

#include <cstring>
#include <string_view>

#include "text/utf8.h"

namespace oq::mmdb {
namespace {

// Type codes as the top three bits of a control byte give them.
constexpr int kPointer = 1;
constexpr int kText = 2;
constexpr int kMap = 7;
// Larger maps are refused and left to the full decoder.
constexpr std::uint32_t kMostEntries = 32;

// Where a key's value goes: one of IpinfoLite's fields, or nowhere (a text key it does not keep).
enum class Field { countryCode, asn, asName, asDomain, unkept, unknown };

// Keys are sorted by length first, so each memcmp compares exactly the key's bytes. unkept covers
// text keys that IpinfoLite::from checks but does not store. unknown makes decode refuse the
// record.
Field fieldOf(std::string_view key) {
  auto is = [&](std::string_view name) { return std::memcmp(key.data(), name.data(), name.size()) == 0; };
  switch (key.size()) {
    case 3: return is("asn") ? Field::asn : Field::unknown;
    case 7: return is("as_name") ? Field::asName : is("country") ? Field::unkept : Field::unknown;
    case 9: return is("as_domain") ? Field::asDomain : is("continent") ? Field::unkept : Field::unknown;
    case 12: return is("country_code") ? Field::countryCode : Field::unknown;
    case 14: return is("continent_code") ? Field::unkept : Field::unknown;
    default: return Field::unknown;
  }
}

// Valid UTF-8: plain ASCII, checked eight bytes at a time, else the full check.
bool isText(std::string_view bytes) {
  // ORs every byte into `high`. Any byte of 0x80 or above leaves a top bit set under the mask, and
  // only then does the full UTF-8 check run. For example, "AS13335" never reaches it.
  std::size_t at = 0;
  std::uint64_t high = 0;
  // memcpy reads each 8-byte word without an alignment demand. Byte order is irrelevant because
  // the mask tests every byte alike.
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    high |= word;
  }
  for (; at < bytes.size(); ++at) high |= static_cast<unsigned char>(bytes[at]);
  return (high & 0x8080808080808080u) == 0 || text::isValidUtf8(bytes);
}

// Bytes of one page, read forwards.
struct Cursor {
  const std::uint8_t* at = nullptr;
  std::size_t left = 0;

  // On a short page it fails without moving, so `at` and `left` stay consistent.
  bool take(std::size_t count, const std::uint8_t*& bytes) {
    if (count > left) return false;
    bytes = at;
    at += count;
    left -= count;
    return true;
  }
  bool number(std::size_t count, std::uint32_t& value) {
    const std::uint8_t* bytes = nullptr;
    if (!take(count, bytes)) return false;
    value = 0;
    // Big-endian, as the format stores numbers.
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return true;
  }
};

class HitPath {
 public:
  HitPath(PageMemo& pages, std::int64_t base) : pages_(pages), base_(base) {}

  // Any failure returns {}, whose handled is false.
  HitPathResult decode(std::int64_t offset) {
    Cursor c;
    int type = 0;
    std::uint32_t size = 0;
    if (!open(offset, c) || !header(c, type, size)) return {};
    // A pointer to a pointer fails the next check, since the second header's type is then
    // kPointer, not kMap.
    if (type == kPointer && (!open(base_ + size, c) || !header(c, type, size))) return {};
    if (type != kMap || size > kMostEntries) return {};
    IpinfoLite record;
    // emplace replaces an earlier value, so for a repeated key the last one counts, as in the full
    // decoder.
    for (std::uint32_t i = 0; i < size; ++i) {
      std::string_view key, value;
      if (!text(c, key)) return {};
      const Field field = fieldOf(key);
      // Values of unkept keys are still checked as text, because the full decoder raises an error
      // for them when they are not.
      if (field == Field::unknown || !text(c, value) || !isText(value)) return {};
      switch (field) {
        case Field::countryCode: record.countryCode.emplace(value); break;
        case Field::asn: record.asn.emplace(value); break;
        case Field::asName: record.asName.emplace(value); break;
        case Field::asDomain: record.asDomain.emplace(value); break;
        default: break;
      }
    }
    return {true, std::move(record)};
  }

 private:
  // A null span means the memo cannot give that page, and the record is refused.
  bool open(std::int64_t offset, Cursor& c) {
    c.at = pages_.span(offset, &c.left);
    return c.at != nullptr;
  }

  // The control byte and the size bytes after it; for a pointer, `size` is its target before the
  // base is added.
  [[gnu::always_inline]] static bool header(Cursor& c, int& type, std::uint32_t& size) {
    const std::uint8_t* control = nullptr;
    if (!c.take(1, control)) return false;
    type = *control >> 5;
    if (type == kPointer) {
      // Bits 3–4 pick 1 to 4 following bytes. For width 3 the low three control bits are not used.
      const int width = (*control >> 3) & 3;
      const std::uint32_t high = *control & 7u;
      if (!c.number(static_cast<std::size_t>(width) + 1, size)) return false;
      static constexpr std::uint32_t kBias[] = {0, 2048, 526336, 0};
      // Example: width 1, control bits 5, bytes 01 02 gives (5<<16 | 0x0102) + 2048 = 329986.
      if (width < 3) size = (high << (8 * (width + 1)) | size) + kBias[width];
      return true;
    }
    if (type == 0) return false;  // an extended type: never a text or a map
    size = *control & 0x1Fu;
    // Sizes 29, 30 and 31 take 1, 2 or 3 extra bytes. Example: 30 with extra 0x0100 gives 285 +
    // 256 = 541.
    if (size >= 29) {
      static constexpr std::uint32_t kBias[] = {29, 285, 65821};
      std::uint32_t extra = 0;
      if (!c.number(size - 28, extra)) return false;
      size = kBias[size - 29] + extra;
    }
    return true;
  }

  // A text where `c` stands, or behind the pointer there; `c` moves past what stands there.
  [[gnu::always_inline]] bool text(Cursor& c, std::string_view& out) {
    // For a pointer, the bytes come from `target`, while `c` stays just past the pointer, where
    // the enclosing map goes on.
    int type = 0;
    std::uint32_t size = 0;
    if (!header(c, type, size)) return false;
    Cursor target;
    Cursor* from = &c;
    if (type == kPointer) {
      if (!open(base_ + size, target) || !header(target, type, size)) return false;
      from = &target;
    }
    const std::uint8_t* bytes = nullptr;
    if (type != kText || !from->take(size, bytes)) return false;
    out = std::string_view(reinterpret_cast<const char*>(bytes), size);
    return true;
  }

  // The memo is held by reference and must outlive this object; base_ is the data section start
  // that pointers count from.
  PageMemo& pages_;
  const std::int64_t base_;
};

}  // namespace

HitPathResult decodeIpinfoOnHitPath(PageMemo& pages, std::int64_t offset, std::int64_t base) {
  return HitPath(pages, base).decode(offset);
}

}  // namespace oq::mmdb
