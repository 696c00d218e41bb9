#pragma once
// One HTTPS GET of a web page as text, with a time limit for each step and one for the whole fetch
// (redirects included) and a cap on the page's size, so that a slow or hostile server can neither
// hold the check nor fill the memory.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QSslConfiguration>
#include <QUrl>

class QObject;

namespace oq::update {

// A release page is a few hundred KiB at most; a server that sends more is not one.
inline constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;

struct FetchOptions {
  std::chrono::milliseconds connectLimit{10000};  // until the request is on its way (TLS included)
  std::chrono::milliseconds headLimit{10000};     // then until the response's head is in
  std::chrono::milliseconds bodyLimit{10000};     // then until the whole body is in
  std::chrono::milliseconds wholeLimit{30000};    // for everything, from the first request on
  qint64 maxBodyBytes = kMaxPageBytes;
  // Whom to trust: the system's certificate authorities when absent. Verification stays on.
  std::optional<QSslConfiguration> tls;
};

struct FetchedPage {
  std::optional<std::string> text;  // the body, well-formed UTF-8; absent on failure
  std::string error;                // why it failed, e.g. "HTTP 404"
};

// GETs the page with the client's default headers, following up to five redirects that keep to
// HTTPS; only status 200 counts, and a body that is not well-formed UTF-8 fails. done runs once, on
// the event loop; it is dropped when a context was given and is gone by then. The client and its
// connections are closed as soon as the outcome is known.
void fetchPage(const QUrl& uri, const FetchOptions& options, std::function<void(FetchedPage)> done,
               QObject* context = nullptr);

}  // namespace oq::update
