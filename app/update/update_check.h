#pragma once
// Asks the release page whether a newer release than the running one is out. It only reports: it
// never downloads or installs anything.

#include <functional>
#include <string>
#include <variant>

#include <QUrl>

#include "update/page_fetch.h"

class QObject;

namespace oq::update {

// A newer release, and where to get it.
struct NewerOut {
  std::string version;  // as the page states it
  QUrl download;
  bool operator==(const NewerOut&) const = default;
};
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
// The page could not be fetched, held no usable release, or the build names no page.
struct CouldNotCheck {
  bool operator==(const CouldNotCheck&) const = default;
};
using UpdateAnswer = std::variant<NewerOut, UpToDate, CouldNotCheck>;

using AnswerCallback = std::function<void(const UpdateAnswer& answer)>;

// Checks this build's release page against the current release number (releaseNumber()). done
// runs once on the event loop, and not at all when a context was given and is gone by then. With
// no release page, the answer is CouldNotCheck and nothing is sent.
void checkForUpdate(const std::string& current, AnswerCallback done, QObject* context = nullptr);
// The same against any page, with the fetch's limits and trust given.
void checkForUpdate(const QUrl& page, const std::string& current, const FetchOptions& options, AnswerCallback done,
                    QObject* context = nullptr);

}  // namespace oq::update
