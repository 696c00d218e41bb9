#include "mmdb/mmdb_decoder.h"

#include <algorithm>
#include <cstring>

#include "errors/format_error.h"
#include "text/utf8.h"

namespace oq::mmdb {
namespace {

// Bounds that keep a hostile file from exhausting the stack, the memory or the time.
constexpr int kMaxDepth = 512;           // nested maps, arrays and followed pointers
constexpr int kMaxPointerChain = 32;     // pointers that lead only to further pointers
constexpr std::int64_t kMaxValues = 1 << 18;       // values decoded for one record
constexpr std::int64_t kMaxBytes = std::int64_t{64} << 20;  // text and bytes copied for one record

enum Type {
  kPointer = 1, kText = 2, kDouble = 3, kBytes = 4, kUint16 = 5, kUint32 = 6, kMap = 7, kInt32 = 8,
  kUint64 = 9, kUint128 = 10, kArray = 11, kBool = 14, kFloat = 15,
};

const char* typeName(int type) {
  switch (type) {
    case kText: return "text";
    case kDouble: return "double";
    case kBytes: return "bytes";
    case kUint16: return "uint16";
    case kUint32: return "uint32";
    case kMap: return "map";
    case kInt32: return "int32";
    case kUint64: return "uint64";
    case kUint128: return "uint128";
    case kArray: return "array";
    case kBool: return "bool";
    case kFloat: return "float";
    default: return "?";
  }
}

// Decodes values from the file, following pointers, within the bounds above.
class Decoder {
 public:
  Decoder(PagedFileSource& source, std::int64_t base) : source_(source), base_(base) {}

  MmdbValue decode(std::int64_t& p, int depth, int chain) {
    const std::int64_t at = p;
    if (depth > kMaxDepth) throw FormatError("data nested too deeply at " + std::to_string(at));
    if (--valuesLeft_ < 0) throw FormatError("data record too large at " + std::to_string(at));
    const auto [type, size] = header(p);
    if (type == kPointer) {
      if (chain >= kMaxPointerChain) throw FormatError("pointer chain too long at " + std::to_string(at));
      std::int64_t q = size + base_;
      return decode(q, depth + 1, chain + 1);
    }
    switch (type) {
      case kText: {
        takeBytes(at, size, p);
        std::string text(static_cast<std::size_t>(size), '\0');
        source_.read(p, text.size(), reinterpret_cast<std::uint8_t*>(text.data()));
        p += size;
        if (!text::isValidUtf8(text)) throw FormatError("malformed UTF-8 text at " + std::to_string(at));
        return text;
      }
      case kDouble: {
        checkWidth(type, size, 8, at, true);
        const std::uint64_t bits = static_cast<std::uint64_t>(number(p, 8));
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case kBytes: {
        takeBytes(at, size, p);
        MmdbBytes bytes = source_.range(p, size);
        p += size;
        return bytes;
      }
      case kUint16:
        checkWidth(type, size, 2, at);
        return number(p, static_cast<int>(size));
      case kUint32:
        checkWidth(type, size, 4, at);
        return number(p, static_cast<int>(size));
      case kInt32: {
        checkWidth(type, size, 4, at);
        std::int64_t value = number(p, static_cast<int>(size));
        if (size == 4 && value >= (std::int64_t{1} << 31)) value -= std::int64_t{1} << 32;
        return value;
      }
      case kUint64: {
        checkWidth(type, size, 8, at);
        const std::uint64_t value = unsignedNumber(p, static_cast<int>(size));
        if (value >> 63) return BigUnsigned{0, value};
        return static_cast<std::int64_t>(value);
      }
      case kUint128: {
        checkWidth(type, size, 16, at);
        const int lowBytes = static_cast<int>(std::min<std::int64_t>(size, 8));
        const std::uint64_t high = unsignedNumber(p, static_cast<int>(size) - lowBytes);
        return BigUnsigned{high, unsignedNumber(p, lowBytes)};
      }
      case kMap: {
        // Every key and every value takes at least one byte.
        if (size * 2 > source_.length() - p) throw FormatError("map at " + std::to_string(at) + " runs past the end of the file");
        MmdbMap entries;
        entries.reserve(static_cast<std::size_t>(size));
        for (std::int64_t i = 0; i < size; ++i) {
          const std::int64_t keyAt = p;
          MmdbValue key = decode(p, depth + 1, 0);
          if (!key.isText()) throw FormatError("map key is not text at " + std::to_string(keyAt));
          MmdbValue value = decode(p, depth + 1, 0);
          entries.emplace_back(std::move(std::get<std::string>(key.storage())), std::move(value));
        }
        return entries;
      }
      case kArray: {
        if (size > source_.length() - p) throw FormatError("array at " + std::to_string(at) + " runs past the end of the file");
        MmdbList items;
        items.reserve(static_cast<std::size_t>(size));
        for (std::int64_t i = 0; i < size; ++i) items.push_back(decode(p, depth + 1, 0));
        return items;
      }
      case kBool:
        return size != 0;
      case kFloat: {
        checkWidth(type, size, 4, at, true);
        const auto bits = static_cast<std::uint32_t>(number(p, 4));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return static_cast<double>(value);
      }
      default:
        throw FormatError("unknown data type " + std::to_string(type) + " at " + std::to_string(at));
    }
  }

  // Decodes an IpinfoLite straight from the file, as IpinfoLite::from(decode(p)) would, without
  // building the intermediate map.
  std::optional<IpinfoLite> decodeIpinfo(std::int64_t p) {
    int depth = 0;
    Reached map = reach(p, depth);
    if (map.header.type != kMap) {
      decode(map.at, depth, 0);  // the same faults as a full decode
      return std::nullopt;
    }
    std::int64_t q = map.payload;
    if (map.header.size * 2 > source_.length() - q)
      throw FormatError("map at " + std::to_string(map.at) + " runs past the end of the file");
    IpinfoLite record;
    std::string key;
    // Text fields whose last value is not text, in the order IpinfoLite::from checks them: a key
    // may occur twice, and its last value is the one that counts.
    bool notText[kIpinfoTextKeys.size()] = {};
    for (std::int64_t i = 0; i < map.header.size; ++i) {
      int keyDepth = depth + 1;
      const std::int64_t keyStart = q;
      const Reached k = reach(q, keyDepth);
      if (k.header.type != kText) {
        std::int64_t r = k.at;
        decode(r, keyDepth, 0);
        throw FormatError("map key is not text at " + std::to_string(keyStart));
      }
      readText(k, key);
      if (!k.viaPointer) q = k.payload + k.header.size;

      std::optional<std::string>* field = nullptr;
      if (key == "country_code") field = &record.countryCode;
      else if (key == "asn") field = &record.asn;
      else if (key == "as_name") field = &record.asName;
      else if (key == "as_domain") field = &record.asDomain;
      const auto textKey = std::find(kIpinfoTextKeys.begin(), kIpinfoTextKeys.end(), key);

      int valueDepth = depth + 1;
      if (textKey == kIpinfoTextKeys.end()) {
        decode(q, valueDepth, 0);
        continue;
      }
      bool& wrongType = notText[textKey - kIpinfoTextKeys.begin()];
      const Reached v = reach(q, valueDepth);
      if (v.header.type != kText) {
        std::int64_t r = v.at;
        decode(r, valueDepth, 0);
        if (!v.viaPointer) q = r;
        wrongType = true;
        continue;
      }
      std::string value;
      readText(v, value);
      if (!v.viaPointer) q = v.payload + v.header.size;
      wrongType = false;
      if (field != nullptr) *field = std::move(value);
    }
    for (std::size_t i = 0; i < kIpinfoTextKeys.size(); ++i) {
      if (notText[i]) throw FormatError("IP record field " + std::string(kIpinfoTextKeys[i]) + " is not text");
    }
    return record;
  }

 private:
  struct Header {
    int type;
    std::int64_t size;  // for a pointer: its target, before the base is added
  };

  // Reads the control byte and what follows it up to the payload; p ends at the payload.
  Header header(std::int64_t& p) {
    const int control = byte(p++);
    int type = control >> 5;
    if (type == kPointer) return {kPointer, pointerTarget(control, p)};
    if (type == 0) type = 7 + byte(p++);
    std::int64_t size = control & 0x1F;
    if (size == 29) size = 29 + number(p, 1);
    else if (size == 30) size = 285 + number(p, 2);
    else if (size == 31) size = 65821 + number(p, 3);
    return {type, size};
  }

  struct Reached {
    Header header;
    std::int64_t at;       // where the value's own control byte is
    std::int64_t payload;  // just past its header
    bool viaPointer;       // when true, the enclosing structure goes on just past the first pointer
  };

  // Follows pointers from p to a value and reads its header, within the decoder's bounds. When the
  // value is reached through a pointer, p is moved past that pointer.
  Reached reach(std::int64_t& p, int& depth) {
    std::int64_t at = p;
    bool viaPointer = false;
    for (int chain = 0;; ++chain) {
      if (depth > kMaxDepth) throw FormatError("data nested too deeply at " + std::to_string(at));
      if (--valuesLeft_ < 0) throw FormatError("data record too large at " + std::to_string(at));
      std::int64_t q = at;
      const Header h = header(q);
      if (h.type != kPointer) return {h, at, q, viaPointer};
      if (chain >= kMaxPointerChain) throw FormatError("pointer chain too long at " + std::to_string(at));
      if (!viaPointer) p = q;
      viaPointer = true;
      ++depth;
      at = h.size + base_;
    }
  }

  // The text whose header was reached, checked as decode() checks it.
  void readText(const Reached& text, std::string& out) {
    takeBytes(text.at, text.header.size, text.payload);
    const auto size = static_cast<std::size_t>(text.header.size);
    if (const std::uint8_t* bytes = source_.contiguous(text.payload, size)) {
      out.assign(reinterpret_cast<const char*>(bytes), size);
    } else {
      out.resize(size);
      source_.read(text.payload, size, reinterpret_cast<std::uint8_t*>(out.data()));
    }
    if (!text::isValidUtf8(out)) throw FormatError("malformed UTF-8 text at " + std::to_string(text.at));
  }

  int byte(std::int64_t p) {
    const std::uint8_t* b = source_.contiguous(p, 1);
    return *b;
  }

  std::uint64_t unsignedNumber(std::int64_t& p, int count) {
    if (count == 0) return 0;  // no bytes to read, also where the file ends
    std::uint8_t buffer[16];
    const std::uint8_t* bytes = source_.contiguous(p, static_cast<std::size_t>(count));
    if (bytes == nullptr) {
      source_.read(p, static_cast<std::size_t>(count), buffer);
      bytes = buffer;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    p += count;
    return value;
  }
  std::int64_t number(std::int64_t& p, int count) { return static_cast<std::int64_t>(unsignedNumber(p, count)); }

  std::int64_t pointerTarget(int control, std::int64_t& p) {
    const int sizeBits = (control >> 3) & 3;
    const std::int64_t v = control & 7;
    switch (sizeBits) {
      case 0: return (v << 8 | number(p, 1));
      case 1: return (v << 16 | number(p, 2)) + 2048;
      case 2: return (v << 24 | number(p, 3)) + 526336;
      default: return number(p, 4);
    }
  }

  // A payload of `size` bytes must fit in the file and in the record's allowance.
  void takeBytes(std::int64_t at, std::int64_t size, std::int64_t p) {
    if (size > source_.length() - p) throw FormatError("read past the end of the file");
    bytesLeft_ -= size;
    if (bytesLeft_ < 0) throw FormatError("data record too large at " + std::to_string(at));
  }

  static void checkWidth(int type, std::int64_t size, std::int64_t width, std::int64_t at, bool exact = false) {
    if (exact ? size != width : size > width)
      throw FormatError("bad size " + std::to_string(size) + " for data type " + typeName(type) + " at " + std::to_string(at));
  }

  PagedFileSource& source_;
  std::int64_t base_;
  std::int64_t valuesLeft_ = kMaxValues;
  std::int64_t bytesLeft_ = kMaxBytes;
};

}  // namespace

MmdbValue decodeValue(PagedFileSource& source, std::int64_t offset, std::int64_t base, std::int64_t* end) {
  Decoder decoder(source, base);
  std::int64_t p = offset;
  MmdbValue value = decoder.decode(p, 0, 0);
  if (end != nullptr) *end = p;
  return value;
}

std::optional<IpinfoLite> decodeIpinfoLite(PagedFileSource& source, std::int64_t offset, std::int64_t base) {
  Decoder decoder(source, base);
  return decoder.decodeIpinfo(offset);
}

}  // namespace oq::mmdb
