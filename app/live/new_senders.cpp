/*
 * Announces apps that send data off the machine for the first time. check finds, for each app not
 * yet remembered, the destination outside the local network it sent the most bytes to, and
 * remembers the app. newSenderNotice turns that pick into a title and a body.
 */
#include "live/new_senders.h"

namespace oq {

std::vector<NewSender> NewSenders::check(const std::vector<AppTraffic>& rows) {
  std::vector<NewSender> senders;
  for (const AppTraffic& row : rows) {
    if (known_.contains(row.app.key)) continue;
    const TrafficDestination* best = nullptr;
    int64_t most = 0;
    for (const auto& [destination, bytes] : row.destinations) {
      // The strict comparison keeps the earlier destination on a tie, and a destination with zero
      // bytes out is never picked.
      if (destination.isLocalNetwork() || bytes.out <= most) continue;
      best = &destination;
      most = bytes.out;
    }
    if (!best) continue;  // only received, or only talked to the local network
    // Remembering the key here also skips a later row in the same call that has the same key.
    known_.insert(row.app.key);
    senders.push_back({row.app, *best});
  }
  return senders;
}

NewSenderNotice newSenderNotice(const NewSender& sender) {
  std::string place = sender.destination.label;
  if (sender.destination.hqCountry) place += " (" + *sender.destination.hqCountry + ")";
  return {sender.app.name + " is sending data off this computer", "A new app. First data went to " + place + "."};
}

}  // namespace oq
