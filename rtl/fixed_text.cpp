#include "rtl/fixed_text.h"

namespace velnok {

Failure TextTooLong(System& system) {
  const void* raisedAt = VELNOK_RAISING_CODE();
  system.OfferFailure(ProgramFailureCode, raisedAt);
  return OutOfMemory(raisedAt);
}

}  // namespace velnok
