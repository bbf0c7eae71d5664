/*
 * Offers the failure first, then returns it, both with one raising address.
 */
#include "rtl/fixed_text.h"

#include "rtl/failure_end.h"

namespace velnok {

Failure TextTooLong() {
  const void* raisedAt = VELNOK_RAISING_CODE();
  OfferFailure(raisedAt);
  return OutOfMemory(raisedAt);
}

}  // namespace velnok
