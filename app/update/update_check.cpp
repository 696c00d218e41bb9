/*
 * Answers whether the release page offers a newer release. A page that is not https with a host
 * gets CouldNotCheck through callLater, with no fetch. Otherwise the fetched text goes through
 * releaseOf, bound to that page's host, and then through isNewer against current.
 */
#include "update/update_check.h"

#include <utility>

#include "platform/services.h"
#include "update/release.h"

namespace oq::update {

void checkForUpdate(const std::string& current, AnswerCallback done, QObject* context) {
  checkForUpdate(releasePage(), current, FetchOptions{}, std::move(done), context);
}

void checkForUpdate(const QUrl& page, const std::string& current, const FetchOptions& options, AnswerCallback done,
                    QObject* context) {
  if (!page.isValid() || page.scheme() != "https" || page.host().isEmpty()) {
    // Nothing to ask: answer on the event loop all the same, as a fetch would.
    callLater(context, [done = std::move(done)] {
      if (done) done(CouldNotCheck{});
    });
    return;
  }
  fetchPage(
      page, options,
      [page, current, done = std::move(done)](const FetchedPage& fetched) {
        if (!done) return;
        if (!fetched.text) return done(CouldNotCheck{});
        const std::optional<Release> release = releaseOf(*fetched.text, page);
        if (!release) return done(CouldNotCheck{});
        // isNewer is also false when current is not a dotted number, so such a build is told
        // UpToDate.
        if (isNewer(release->version, current)) return done(NewerOut{release->version, release->download});
        done(UpToDate{});
      },
      context);
}

}  // namespace oq::update
