#pragma once
// What the window says about the update check's answer.

#include <string>

#include <QUrl>

#include "update/release.h"
#include "update/update_check.h"

namespace oq::update {

// The strip that announces a newer release (its action downloads it), beside the running release.
std::string newerOutText(const NewerOut& newer, const std::string& current = releaseNumber());

// The one-line notice for an answer that is not a newer release; empty for NewerOut. The page is
// the one the check asked (this build's by default).
std::string answerNotice(const UpdateAnswer& answer, const QUrl& page = releasePage());

// When the browser would not open the download.
std::string browserFailedText(const std::string& url);

}  // namespace oq::update
