#include "rtl/failure_report.h"

#include <new>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace velnok {
namespace {

struct Failure {
  const char* ClassName;
  std::string Message;
  const void* RaisedAt;
  bool OfferedToSystem;
};

Failure FailureInFlight() {
  try {
    throw;
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message(), e.RaisedAt(), e.OfferedToSystem()};
  } catch (const std::bad_alloc&) {
    const EOutOfMemory outOfMemory;
    return {outOfMemory.ClassName(), outOfMemory.Message(), nullptr, false};
  } catch (const std::exception& e) {
    return {"Exception", e.what(), nullptr, false};
  } catch (...) {
    return {"Exception", "", nullptr, false};
  }
}

bool NeedsEndMark(std::string_view message) { return !message.empty() && message.back() != '.'; }

}  // namespace

std::string FailureReportText(std::string_view className, std::string_view moduleName,
                              std::uintptr_t offset, std::string_view message) {
  return FormatFields("Exception %s in module %s at %p.\n%s%s",
                      {className, moduleName, HexDigits8(static_cast<std::uint32_t>(offset)),
                       message, NeedsEndMark(message) ? "." : ""});
}

std::uint32_t ReportFailure(System& system, const void* fallbackAddress) {
  const Failure failure = FailureInFlight();
  const void* raisedAt = failure.RaisedAt != nullptr ? failure.RaisedAt : fallbackAddress;
  if (!failure.OfferedToSystem) system.OfferFailure(ProgramFailureCode, raisedAt);
  const CodeLocation where = system.LocateCode(raisedAt);
  const std::string text =
      FailureReportText(failure.ClassName, where.ModuleName, where.Offset, failure.Message);
  system.ShowMessage(nullptr, text.c_str(), "Application Error",
                     MbOk | MbIconError | MbTaskModal);
  return FailureExitStatus;
}

}  // namespace velnok
