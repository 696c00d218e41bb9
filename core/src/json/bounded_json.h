#pragma once
// JSON from outside the process (link frames, state files) parsed with a bound on how deeply arrays
// and objects nest. Copying, comparing and printing a parsed value recurse once per level, so a
// text nested tens of thousands of levels deep would overflow the stack of whoever touches it; it
// is refused before a value is built.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace oq::json {

// Deep enough for every message and file the system exchanges (the deepest, a saved filter
// configuration inside a frame, nests four levels), with room to grow.
inline constexpr size_t kMaxDepth = 8;

// Whether no array or object in `text` opens more than `maxDepth` levels deep. Brackets inside
// strings do not count. It says nothing of whether the text is valid JSON.
bool nestsWithin(std::string_view text, size_t maxDepth = kMaxDepth);

// The value of a JSON text; absent when the text is malformed or nests deeper than `maxDepth`.
template <class Json = nlohmann::json>
std::optional<Json> parseBounded(std::string_view text, size_t maxDepth = kMaxDepth) {
  if (!nestsWithin(text, maxDepth)) return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Whether `text` is what readTrustedJson takes as a state file: at most files::kMaxStateFileSize
// bytes, nested no deeper than kMaxDepth. A root service checks what it is about to write with it,
// so that it never writes a file it would then refuse to read; `error` says why not.
bool fitsStateFile(std::string_view text, std::string* error);

// A state file of a root service read as files::readTrustedFile reads it (at most
// files::kMaxStateFileSize bytes) and parsed as above. Absent when the file is missing (`error`
// then empty), refused, or not JSON within the bound (`error` says why).
std::optional<nlohmann::json> readTrustedJson(const std::filesystem::path& file, std::string* error);

}  // namespace oq::json
