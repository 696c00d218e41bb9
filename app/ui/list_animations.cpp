/*
 * Keeps three kinds of timed state by string key: block glides, the pulses of a line's two dots,
 * and fades into and out of the selection. Nothing ticks: each value is worked out on demand from
 * a stored start time and the caller's clock, through progress() and an easing curve. The end
 * times of all motions are cached in ends_, and every call that changes blocks, dots or the
 * selection clears that cache. Dots follow a round: updateDots() for each line of a build, then
 * forgetOtherDots() to drop the lines it did not name.
 */
#include "ui/list_animations.h"

#include <algorithm>

#include "geometry/cubic.h"

namespace oq {

namespace {

constexpr map::CubicCurve kGlideCurve{0.215, 0.61, 0.355, 1.0};
constexpr map::CubicCurve kPulseCurve{0.0, 0.0, 0.58, 1.0};
// A start this far back makes progress() give 1, so a motion starting here sits at its end. A
// quarter of the minimum leaves room to add a length or subtract it from a clock reading without
// overflow.
constexpr int64_t kLongAgo = INT64_MIN / 4;

// The share of the length that has passed, clamped to 0..1. For example, start 1000, length 220
// and now 1110 give 0.5; a time before the start gives 0.
double progress(int64_t startMs, int64_t durationMs, int64_t nowMs) {
  return std::clamp(static_cast<double>(nowMs - startMs) / static_cast<double>(durationMs), 0.0, 1.0);
}

}  // namespace

void ListAnimations::placeBlocks(const std::vector<std::pair<std::string_view, BlockPlace>>& places,
                                 int64_t nowMs) {
  // Clears every mark first; blocks that `places` does not mark again are erased below.
  for (auto& [key, glide] : blocks_) glide.seen = false;
  for (const auto& [key, place] : places) {
    const auto found = blocks_.find(key);
    if (found == blocks_.end()) {
      blocks_.emplace(std::string(key), Glide{place, place, kLongAgo, true});
      continue;
    }
    Glide& glide = found->second;
    glide.seen = true;
    // The same target keeps a glide that is still running, so it is not restarted.
    if (glide.to == place) continue;
    // blockAt() is read before the glide is replaced, so the new glide starts from where the block
    // is drawn now and does not jump.
    glide = Glide{blockAt(key, nowMs), place, nowMs, true};
  }
  std::erase_if(blocks_, [](const auto& entry) { return !entry.second.seen; });
  // The glides changed, so their end times must be found again.
  ends_.reset();
}

BlockPlace ListAnimations::blockAt(std::string_view key, int64_t nowMs) const {
  const auto found = blocks_.find(key);
  if (found == blocks_.end()) return {};
  const Glide& glide = found->second;
  // For example, a glide from top 0 to top 100 at half its time gives a top of 100 × curve(0.5),
  // which is past 50 because the curve eases out.
  const double t = kGlideCurve.transform(progress(glide.startMs, kMoveMs, nowMs));
  return {glide.from.top + (glide.to.top - glide.from.top) * t,
          glide.from.height + (glide.to.height - glide.from.height) * t};
}

void ListAnimations::updateDots(std::string_view lineKey, int64_t outTime, int64_t inTime, bool pulse,
                                int64_t nowMs, const std::function<std::pair<bool, bool>()>& shown) {
  ends_.reset();
  auto found = dots_.find(lineKey);
  if (found == dots_.end()) {
    const auto [outShown, inShown] = shown();
    dots_.emplace(std::string(lineKey), LineDots{Dot{outTime, outShown, {}}, Dot{inTime, inShown, {}}, true});
    return;
  }
  LineDots& line = found->second;
  line.seen = true;
  // Neither time grew, so the times are stored as given (even smaller ones), the running pulses
  // are kept, and `shown` is not asked.
  if (outTime <= line.out.time && inTime <= line.in.time) {
    line.out.time = outTime;
    line.in.time = inTime;
    return;
  }
  const auto [outShown, inShown] = shown();
  const auto step = [&](Dot& dot, int64_t time, bool nowShown) {
    // Only a grown time touches the pulse. It restarts when pulsing is asked for and the dot was
    // shown before and still is; otherwise it is cleared to no glow.
    if (time > dot.time) dot.pulseStartMs = pulse && dot.shown && nowShown ? std::optional(nowMs) : std::nullopt;
    dot.time = time;
    dot.shown = nowShown;
  };
  step(line.out, outTime, outShown);
  step(line.in, inTime, inShown);
}

void ListAnimations::forgetOtherDots() {
  ends_.reset();
  // Lines not updated since the last call are erased, then every mark is cleared for the next
  // round. Calling this twice with no updates between drops every line.
  std::erase_if(dots_, [](const auto& entry) { return !entry.second.seen; });
  for (auto& [key, line] : dots_) line.seen = false;
}

double ListAnimations::pulse(std::string_view lineKey, bool out, int64_t nowMs) const {
  const auto found = dots_.find(lineKey);
  if (found == dots_.end()) return 0.0;
  return pulseAt((out ? found->second.out : found->second.in).pulseStartMs, nowMs);
}

ListAnimations::Pulses ListAnimations::pulses(std::string_view lineKey) const {
  const auto found = dots_.find(lineKey);
  if (found == dots_.end()) return {};
  return {found->second.out.pulseStartMs, found->second.in.pulseStartMs};
}

double ListAnimations::pulseAt(std::optional<int64_t> startMs, int64_t nowMs) {
  if (!startMs) return 0.0;
  return 1.0 - kPulseCurve.transform(progress(*startMs, kPulseMs, nowMs));
}

double ListAnimations::fadeValue(const Fade& fade, int64_t nowMs) const {
  return fade.from + (fade.to - fade.from) * progress(fade.startMs, kFadeMs, nowMs);
}

void ListAnimations::setSelected(const std::optional<std::string>& key, int64_t nowMs) {
  if (key == selected_) return;
  ends_.reset();
  for (auto it = fades_.begin(); it != fades_.end();) {
    // Drops fades that have ended at 0, that is lines fully faded out of the selection.
    it = fadeValue(it->second, nowMs) == 0.0 && it->second.to == 0.0 ? fades_.erase(it) : std::next(it);
  }
  const auto fadeTo = [&](const std::string& line, double to) {
    const auto found = fades_.find(line);
    // A line with no fade starts from the far end (0 when fading in, 1 when fading out). A line in
    // mid-fade starts from its current value, so a reversal does not jump.
    const double from = found == fades_.end() ? 1.0 - to : fadeValue(found->second, nowMs);
    fades_[line] = Fade{from, to, nowMs};
  };
  if (selected_) fadeTo(*selected_, 0.0);
  if (key) fadeTo(*key, 1.0);
  selected_ = key;
}

double ListAnimations::selectedAmount(std::string_view key, int64_t nowMs) const {
  const auto found = fades_.find(key);
  if (found != fades_.end()) return fadeValue(found->second, nowMs);
  // A line with no fade entry looks fully selected only if it is the selected key.
  return selected_ == key ? 1.0 : 0.0;
}

const ListAnimations::Ends& ListAnimations::ends() const {
  if (ends_) return *ends_;
  // A glide, a fade or a pulse moves at `now` while now - start < its length: until start + length.
  Ends ends{kLongAgo, kLongAgo, kLongAgo};
  for (const auto& [key, glide] : blocks_) ends.moreMs = std::max(ends.moreMs, glide.startMs + kMoveMs);
  for (const auto& [key, fade] : fades_) ends.fadesMs = std::max(ends.fadesMs, fade.startMs + kFadeMs);
  // Fades count as more than dots, so moreMs covers both glides and fades.
  ends.moreMs = std::max(ends.moreMs, ends.fadesMs);
  for (const auto& [key, line] : dots_) {
    for (const Dot* dot : {&line.out, &line.in}) {
      if (dot->pulseStartMs) ends.dotsMs = std::max(ends.dotsMs, *dot->pulseStartMs + kPulseMs);
    }
  }
  return ends_.emplace(ends);
}

bool ListAnimations::movesMoreThanDots(int64_t nowMs) const { return nowMs < ends().moreMs; }

bool ListAnimations::fades(int64_t nowMs) const { return nowMs < ends().fadesMs; }

bool ListAnimations::running(int64_t nowMs) const { return nowMs < std::max(ends().moreMs, ends().dotsMs); }

}  // namespace oq
