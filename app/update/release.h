#pragma once
// This build's version and release page, and how a release is read from that page and compared
// with the running version. No network here; the update check fetches the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

namespace oq::update {

// The build's version text: the release number, then the build number in brackets.
std::string_view versionText();

// The leading dotted number of a version text ("1.0.4" of "1.0.4 (13)"), or the whole text when it
// starts with none. Without an argument, of this build's version text.
std::string releaseNumber(std::string_view version);
std::string releaseNumber();

// The web page whose JSON-LD names the current release, set when the program is built (the
// OQ_RELEASE_PAGE setting); empty when the build names none, and then nothing is checked.
const QUrl& releasePage();

// A release as the page states it.
struct Release {
  QUrl download;        // https, on the release page's own host
  std::string version;  // as the page has it, spaces and all
  bool operator==(const Release&) const = default;
};

// The first JSON-LD object on the page with a text softwareVersion that is a dotted number (once
// trimmed) and a text downloadUrl on https at the page's host; absent when there is none.
std::optional<Release> releaseOf(std::string_view html, const QUrl& page = releasePage());

// A dotted number as its parts, once trimmed; absent when the text is not one or a part is too
// large to read.
std::optional<std::vector<int64_t>> versionParts(std::string_view version);

// Part by part from the left, a missing part counting as 0; false when either is no version.
bool isNewer(std::string_view candidate, std::string_view current);

}  // namespace oq::update
