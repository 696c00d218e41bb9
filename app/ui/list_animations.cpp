#include "ui/list_animations.h"

#include <algorithm>

#include "geometry/cubic.h"

namespace oq {

namespace {

constexpr map::CubicCurve kGlideCurve{0.215, 0.61, 0.355, 1.0};
constexpr map::CubicCurve kPulseCurve{0.0, 0.0, 0.58, 1.0};
constexpr int64_t kLongAgo = INT64_MIN / 4;

double progress(int64_t startMs, int64_t durationMs, int64_t nowMs) {
  return std::clamp(static_cast<double>(nowMs - startMs) / static_cast<double>(durationMs), 0.0, 1.0);
}

}  // namespace

void ListAnimations::placeBlocks(const std::vector<std::pair<std::string, BlockPlace>>& places, int64_t nowMs) {
  std::unordered_map<std::string, Glide> next;
  next.reserve(places.size());
  for (const auto& [key, place] : places) {
    const auto found = blocks_.find(key);
    if (found == blocks_.end()) {
      next.emplace(key, Glide{place, place, kLongAgo});
    } else if (found->second.to == place) {
      next.emplace(key, found->second);
    } else {
      next.emplace(key, Glide{blockAt(key, nowMs), place, nowMs});
    }
  }
  blocks_ = std::move(next);
}

BlockPlace ListAnimations::blockAt(const std::string& key, int64_t nowMs) const {
  const auto found = blocks_.find(key);
  if (found == blocks_.end()) return {};
  const Glide& glide = found->second;
  const double t = kGlideCurve.transform(progress(glide.startMs, kMoveMs, nowMs));
  return {glide.from.top + (glide.to.top - glide.from.top) * t,
          glide.from.height + (glide.to.height - glide.from.height) * t};
}

void ListAnimations::updateDot(const std::string& key, int64_t time, bool pulse, int64_t nowMs) {
  const auto [found, added] = dots_.try_emplace(key, Dot{time, std::nullopt, true});
  Dot& dot = found->second;
  dot.seen = true;
  if (added) return;
  if (time > dot.time) dot.pulseStartMs = pulse ? std::optional(nowMs) : std::nullopt;
  if (!pulse) dot.pulseStartMs.reset();
  dot.time = time;
}

void ListAnimations::forgetOtherDots() {
  for (auto it = dots_.begin(); it != dots_.end();) {
    if (!it->second.seen) {
      it = dots_.erase(it);
    } else {
      it->second.seen = false;
      ++it;
    }
  }
}

double ListAnimations::pulse(const std::string& key, int64_t nowMs) const {
  const auto found = dots_.find(key);
  if (found == dots_.end() || !found->second.pulseStartMs) return 0.0;
  return 1.0 - kPulseCurve.transform(progress(*found->second.pulseStartMs, kPulseMs, nowMs));
}

double ListAnimations::fadeValue(const Fade& fade, int64_t nowMs) const {
  return fade.from + (fade.to - fade.from) * progress(fade.startMs, kFadeMs, nowMs);
}

void ListAnimations::setSelected(const std::optional<std::string>& key, int64_t nowMs) {
  if (key == selected_) return;
  for (auto it = fades_.begin(); it != fades_.end();) {
    it = fadeValue(it->second, nowMs) == 0.0 && it->second.to == 0.0 ? fades_.erase(it) : std::next(it);
  }
  const auto fadeTo = [&](const std::string& line, double to) {
    const auto found = fades_.find(line);
    const double from = found == fades_.end() ? 1.0 - to : fadeValue(found->second, nowMs);
    fades_[line] = Fade{from, to, nowMs};
  };
  if (selected_) fadeTo(*selected_, 0.0);
  if (key) fadeTo(*key, 1.0);
  selected_ = key;
}

double ListAnimations::selectedAmount(const std::string& key, int64_t nowMs) const {
  const auto found = fades_.find(key);
  if (found != fades_.end()) return fadeValue(found->second, nowMs);
  return selected_ == key ? 1.0 : 0.0;
}

bool ListAnimations::running(int64_t nowMs) const {
  const auto within = [nowMs](int64_t start, int64_t duration) { return nowMs - start < duration; };
  for (const auto& [key, glide] : blocks_) {
    if (within(glide.startMs, kMoveMs)) return true;
  }
  for (const auto& [key, dot] : dots_) {
    if (dot.pulseStartMs && within(*dot.pulseStartMs, kPulseMs)) return true;
  }
  for (const auto& [key, fade] : fades_) {
    if (within(fade.startMs, kFadeMs)) return true;
  }
  return false;
}

}  // namespace oq
