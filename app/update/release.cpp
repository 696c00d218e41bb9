/*
 * Reads the build's version text and finds the newest release on a web page. The page's `ld+json`
 * script blocks are scanned in order, and each is parsed with a depth bound. The first block that
 * has a dotted-number `softwareVersion` and an https `downloadUrl` on the page's own host is
 * taken. Versions compare numerically, part by part.
 */
#include "update/release.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "json/bounded_json.h"
#include "rows/row_rule.h"

#ifndef OQ_VERSION_TEXT
#error "the build defines OQ_VERSION_TEXT"
#endif
#ifndef OQ_RELEASE_PAGE
#define OQ_RELEASE_PAGE ""
#endif

namespace oq::update {
namespace {

// Web pages nest their structured data deeper than the system's own messages; a block nested deeper
// than this is taken as malformed and skipped.
constexpr size_t kMaxBlockDepth = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the dotted number (digits, then any number of "." and digits) at the text's start;
// 0 when it starts with no digit.
size_t dottedNumberLength(std::string_view text) {
  // Examples: "1.2.3-beta" gives 5, "1..2" gives 1, and "1." gives 1, since a dot counts only when
  // a digit follows it.
  size_t end = 0;
  while (end < text.size() && isDigit(text[end])) ++end;
  if (end == 0) return 0;
  while (end + 1 < text.size() && text[end] == '.' && isDigit(text[end + 1])) {
    end += 2;
    while (end < text.size() && isDigit(text[end])) ++end;
  }
  return end;
}

// A JSON value's text, when it is a text.
const std::string* textOf(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::optional<Release> releaseOfBlock(std::string_view block, const QUrl& page) {
  const std::optional<nlohmann::json> parsed = json::parseBounded(block, kMaxBlockDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::string* version = textOf(*parsed, "softwareVersion");
  const std::string* download = textOf(*parsed, "downloadUrl");
  if (!version || !download) return std::nullopt;
  const QUrl url(QString::fromStdString(*download), QUrl::StrictMode);
  // The download must parse strictly, use https and have the same non-empty host as the page.
  if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty() || url.host() != page.host()) {
    return std::nullopt;
  }
  // Only a version that is wholly a dotted number is kept, so "1.2 beta" is rejected.
  if (!versionParts(*version)) return std::nullopt;
  return Release{url, *version};
}

}  // namespace

std::string_view versionText() { return OQ_VERSION_TEXT; }

std::string releaseNumber(std::string_view version) {
  const std::string_view trimmed = rows::trimWhiteSpace(version);
  const size_t length = dottedNumberLength(trimmed);
  // " 1.4.0 (build 7)" gives "1.4.0". Text with no leading digit, such as "v1.2", comes back as
  // given, untrimmed.
  return length ? std::string(trimmed.substr(0, length)) : std::string(version);
}

std::string releaseNumber() { return releaseNumber(versionText()); }

const QUrl& releasePage() {
  // The URL is parsed once, on first use.
  static const QUrl page(QStringLiteral(OQ_RELEASE_PAGE), QUrl::StrictMode);
  return page;
}

std::optional<Release> releaseOf(std::string_view html, const QUrl& page) {
  static constexpr std::string_view open = R"(<script type="application/ld+json">)";
  static constexpr std::string_view close = "</script>";
  size_t from = 0;
  while (true) {
    const size_t start = html.find(open, from);
    if (start == std::string_view::npos) return std::nullopt;
    const size_t body = start + open.size();
    const size_t end = html.find(close, body);
    if (end == std::string_view::npos) return std::nullopt;
    // A block that fails is skipped and the search goes on after its close tag. A block with no
    // close tag ends the search.
    if (auto release = releaseOfBlock(html.substr(body, end - body), page)) return release;
    from = end + close.size();
  }
}

std::optional<std::vector<int64_t>> versionParts(std::string_view version) {
  const std::string_view trimmed = rows::trimWhiteSpace(version);
  // A full-length match leaves only digits and single dots between them.
  if (trimmed.empty() || dottedNumberLength(trimmed) != trimmed.size()) return std::nullopt;
  std::vector<int64_t> parts;
  const char* at = trimmed.data();
  const char* const end = trimmed.data() + trimmed.size();
  while (at < end) {
    int64_t part = 0;
    const auto [next, error] = std::from_chars(at, end, part);
    // Any part too large for `int64_t` rejects the whole version.
    if (error != std::errc()) return std::nullopt;  // too large to read
    parts.push_back(part);
    // The validation above guarantees that `next` is either the end or a '.'.
    at = next == end ? end : next + 1;  // past the "."
  }
  return parts;
}

bool isNewer(std::string_view candidate, std::string_view current) {
  const auto ours = versionParts(current);
  const auto theirs = versionParts(candidate);
  // If either version is unreadable, nothing counts as newer.
  if (!ours || !theirs) return false;
  const size_t length = std::max(ours->size(), theirs->size());
  for (size_t i = 0; i < length; ++i) {
    // Missing parts count as 0, so "1.2" and "1.2.0" are equal and give false. "1.10" against
    // "1.9" compares 10 with 9 and gives true.
    const int64_t a = i < theirs->size() ? (*theirs)[i] : 0;
    const int64_t b = i < ours->size() ? (*ours)[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

}  // namespace oq::update
