/*
 * Tests NewSenders, which takes per-app traffic rows and returns the apps that send off the
 * machine for the first time, each with the destination picked for its notice. They also test
 * newSenderNotice, which turns one such sender into title and body text. The known keys are seeded
 * at construction, grow with each check and remember, and are emptied by forget.
 */
#include "live/new_senders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace oq {
namespace {

using ::testing::ElementsAre;

const TrafficDestination kUs{"US", "US", "Cloud"};
const TrafficDestination kNoHq{"DE", std::nullopt, "Unmapped"};
const TrafficDestination kLan{"LOCAL", std::nullopt, "Local network"};

// Builds a row whose display name is the key followed by " App", with the app's third field left
// empty.
AppTraffic row(const std::string& key, DestinationTotals destinations) {
  AppTraffic r;
  r.app = {key, key + " App", {}};
  r.destinations = std::move(destinations);
  return r;
}

std::vector<std::string> keysOf(const std::vector<NewSender>& senders) {
  std::vector<std::string> keys;
  for (const NewSender& s : senders) keys.push_back(s.app.key);
  return keys;
}

TEST(NewSenders, AnnouncesEachAppOnceWhenItFirstSendsOffTheMachine) {
  NewSenders senders(tsl::ordered_set<std::string>{"known"});
  // "receiver" has only its second counter set and "lan" sends only to the local network, so
  // neither is announced; "known" was seeded.
  const auto found = senders.check({
      row("receiver", {{kUs, {0, 1'000'000}}}),
      row("lan", {{kLan, {5000, 0}}}),
      row("known", {{kUs, {10, 0}}}),
      row("b", {{kNoHq, {10, 0}}, {kUs, {10, 0}}, {kLan, {99, 0}}}),
      row("a", {{kNoHq, {5, 0}}, {kUs, {6, 0}}}),
  });
  EXPECT_THAT(keysOf(found), ElementsAre("b", "a"));
  EXPECT_EQ(found[0].destination, kNoHq) << "the first of equal maxima";
  EXPECT_EQ(found[1].destination, kUs);
  EXPECT_TRUE(senders.knows("b"));
  EXPECT_FALSE(senders.knows("receiver"));
  EXPECT_TRUE(senders.check({row("b", {{kUs, {10, 0}}})}).empty());
  const auto known = senders.known();
  EXPECT_THAT(std::vector<std::string>(known.begin(), known.end()), ElementsAre("known", "b", "a"));

  // Forget drops the seeded and found keys alike, so "b" is announced again while the freshly
  // remembered "x" is not.
  senders.forget();
  senders.remember("x");
  EXPECT_THAT(keysOf(senders.check({row("b", {{kUs, {1, 0}}}), row("x", {{kUs, {1, 0}}})})), ElementsAre("b"));
}

TEST(NewSenders, NoticeTexts) {
  const NewSenderNotice withHq = newSenderNotice({{"zoom", "Zoom", {}}, kUs});
  EXPECT_EQ(withHq.title, "Zoom is sending data off this computer");
  EXPECT_EQ(withHq.body, "A new app. First data went to Cloud (US).");
  EXPECT_EQ(newSenderNotice({{"zoom", "Zoom", {}}, kNoHq}).body, "A new app. First data went to Unmapped.");
}

}  // namespace
}  // namespace oq
