/*
 * Trusts the wall clock only once its offset from the program's own clock has held within kJump
 * for kSettle of the own clock.
 */
#include "history/wall_clock.h"

#include <cstdlib>

namespace oq {

bool WallClockTrust::note(int64_t wallMs, int64_t ownMs) {
  const int64_t offset = wallMs - ownMs;
  if (!offset_ || std::llabs(offset - *offset_) > kJump.count()) {
    steadySince_ = ownMs;
    trusted_ = false;
  }
  offset_ = offset;
  if (!trusted_ && ownMs - steadySince_ >= kSettle.count()) trusted_ = true;
  return trusted_;
}

}  // namespace oq
