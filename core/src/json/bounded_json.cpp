/*
 * Scans JSON text for bracket depth before any value is built, and uses that scan plus
 * files::kMaxStateFileSize for both checking state files before writing and reading them, so both
 * sides apply the same two limits.
 */
#include "json/bounded_json.h"

#include "files/files.h"

namespace oq::json {

bool nestsWithin(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    // Inside a string a backslash makes the next character literal, so an escaped quote does not
    // end the string and brackets never count.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // It fails at the first opening past the bound: with maxDepth 2, "[[[" fails at the third
        // '['.
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // A closing bracket too many makes the text malformed; the parser says so.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

bool fitsStateFile(std::string_view text, std::string* error) {
  std::string why;
  if (text.size() > files::kMaxStateFileSize) {
    why = "it would take " + std::to_string(text.size()) + " bytes, more than the " +
          std::to_string(files::kMaxStateFileSize) + " its file may hold";
  } else if (!nestsWithin(text, kMaxDepth)) {
    why = "it would nest deeper than " + std::to_string(kMaxDepth) + " levels";
  }
  // `error` is set even on success, to the empty text.
  if (error != nullptr) *error = why;
  return why.empty();
}

std::optional<nlohmann::json> readTrustedJson(const std::filesystem::path& file, std::string* error) {
  std::string why;
  auto text = files::readTrustedFile(file, files::kMaxStateFileSize, &why);
  std::optional<nlohmann::json> value;
  if (text) {
    value = parseBounded(*text);
    // When readTrustedFile returns no text, `why` keeps whatever it set and no value is returned.
    if (!value) why = file.string() + " is not JSON, or nests deeper than " + std::to_string(kMaxDepth) + " levels";
  }
  if (error != nullptr) *error = std::move(why);
  return value;
}

}  // namespace oq::json
