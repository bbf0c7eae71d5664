#include "rtl/failure.h"

#include "rtl/bounded_text.h"

namespace velnok {

Failure MakeFailure(const char* className, std::string_view message, const void* raisedAt) {
  Failure failure{className, {}, raisedAt};
  BoundedText(failure.Message, sizeof failure.Message).Append(message);
  return failure;
}

}  // namespace velnok
