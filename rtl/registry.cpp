#include "rtl/registry.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "rtl/bounded_text.h"
#include "rtl/held_key.h"

namespace velnok {
namespace {

bool IsTextType(std::uint32_t type) { return type == RegSz || type == RegExpandSz; }

// The bytes the query wrote, up to the first NUL; never more than the buffer.
std::string TextUpToNul(const std::vector<std::uint8_t>& data, std::uint32_t written) {
  const auto end = data.begin() + std::min<std::size_t>(written, data.size());
  return std::string(data.begin(), std::find(data.begin(), end, std::uint8_t{0}));
}

// Offers the failure to the system while everything is still in place, then
// hands it back as a value: "<what> for '<name>'". Not inlined, so that the
// return address is the code that raised it.
__attribute__((noinline)) Failure RaiseRegistryFailure(System& system, std::string_view what,
                                                       const char* name) {
  const void* raisedAt = VELNOK_RAISING_CODE();
  system.OfferFailure(ProgramFailureCode, raisedAt);
  Failure failure{"ERegistryException", {}, raisedAt};
  BoundedText(failure.Message, sizeof failure.Message)
      .Append(what)
      .Append(" for '")
      .Append(name)
      .Append("'");
  return failure;
}

}  // namespace

TRegistry::TRegistry(System& system, std::uint32_t access) : system_(system), access_(access) {}

TRegistry::~TRegistry() { CloseKey(); }

bool TRegistry::OpenKey(const char* name) {
  RegistryKey key = 0;
  if (system_.OpenKey(root_, name, 0, access_, &key) != ErrorSuccess) return false;
  HoldKey(system_, key);
  return true;
}

Expected<RegistryText> TRegistry::ReadString(const char* name) {
  const RegistryKey key = HeldKey();
  std::uint32_t type = RegNone;
  std::uint32_t size = 0;
  if (system_.QueryValue(key, name, nullptr, &type, nullptr, &size) != ErrorSuccess ||
      size == 0) {
    return RegistryText{};
  }
  // The size query's answer is not promised to be the size of the text in
  // this code page (in UTF-8 a character may take three bytes where the
  // stored form takes two): a data query that asks for more is made once
  // more, with the size it asked for. The buffer is never null, which would
  // make the query a size query.
  constexpr int MaxDataQueries = 2;
  std::vector<std::uint8_t> data;
  std::int32_t status = ErrorMoreData;
  for (int query = 0; query < MaxDataQueries && status == ErrorMoreData; ++query) {
    data = std::vector<std::uint8_t>(std::max<std::uint32_t>(size, 1));
    type = RegNone;
    status = system_.QueryValue(key, name, nullptr, &type, data.data(), &size);
  }
  if (status != ErrorSuccess) {
    return RaiseRegistryFailure(system_, "Failed to get data", name);
  }
  if (!IsTextType(type)) {
    return RaiseRegistryFailure(system_, "Invalid data type", name);
  }
  return RegistryText{TextUpToNul(data, size), type == RegExpandSz};
}

// A key that the program's end has closed already is no longer held, and
// is not closed again.
void TRegistry::CloseKey() { CloseHeldKey(); }

}  // namespace velnok
