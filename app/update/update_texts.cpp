/*
 * Builds the strings the window shows for an update answer and for a browser that would not open,
 * joining fixed English phrases with the version, host or URL it is given.
 */
#include "update/update_texts.h"

namespace oq::update {

std::string newerOutText(const NewerOut& newer, const std::string& current) {
  return "Ostrel Quillan " + newer.version + " is out, you have " + current + ".";
}

std::string answerNotice(const UpdateAnswer& answer, const QUrl& page) {
  if (std::holds_alternative<UpToDate>(answer)) return "You're up to date.";
  // NewerOut gets no notice here; newerOutText words it instead.
  if (!std::holds_alternative<CouldNotCheck>(answer)) return {};
  const std::string host = page.host().toStdString();
  // A build without a release page has no one to reach.
  if (host.empty()) return "This build does not check for updates.";
  return "Could not reach " + host + " to check for updates.";
}

std::string browserFailedText(const std::string& url) {
  return "Could not open the browser. The download is " + url + ".";
}

}  // namespace oq::update
