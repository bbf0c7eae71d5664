#include "rtl/registry.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "rtl/bounded_text.h"
#include "rtl/failure_end.h"

namespace velnok {
namespace {

bool IsTextType(std::uint32_t type) { return type == RegSz || type == RegExpandSz; }

// The room a data query may fill: the whole text, its NUL's place included.
constexpr std::uint32_t DataRoom = MaxText + 1;

// The bytes the query wrote, up to the first NUL; never more than the room.
std::size_t LengthUpToNul(const FixedText& text, std::uint32_t written) {
  return strnlen(text.c_str(), std::min(written, DataRoom));
}

// Offers the failure to the system while everything is still in place, then
// hands it back as a value: "<what> for '<name>'". Not inlined, so that the
// return address is the code that raised it.
__attribute__((noinline)) Failure RaiseRegistryFailure(std::string_view what, const char* name) {
  const void* raisedAt = VELNOK_RAISING_CODE();
  OfferFailure(raisedAt);
  Failure failure;
  StartFailure(failure, "ERegistryException", raisedAt)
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
  key_.Hold(key);
  return true;
}

Expected<TextType> TRegistry::ReadString(const char* name, FixedText& text) {
  text.clear();
  const RegistryKey key = key_.Key();
  Dword type = RegNone;
  Dword size = 0;
  if (system_.QueryValue(key, name, nullptr, &type, nullptr, &size) != ErrorSuccess ||
      size == 0) {
    return TextType::Plain;
  }
  // The size query's answer is not promised to be the size of the text in
  // this code page (in UTF-8 a character may take three bytes where the
  // stored form takes two): a data query that asks for more is made once
  // more, with the size it asked for. The buffer is never null, which would
  // make the query a size query.
  constexpr int MaxDataQueries = 2;
  auto* data = reinterpret_cast<std::uint8_t*>(text.data());
  std::int32_t status = ErrorMoreData;
  for (int query = 0; query < MaxDataQueries && status == ErrorMoreData; ++query) {
    if (size > DataRoom) return TextTooLong();
    type = RegNone;
    status = system_.QueryValue(key, name, nullptr, &type, data, &size);
  }
  if (status != ErrorSuccess) {
    return RaiseRegistryFailure("Failed to get data", name);
  }
  if (!IsTextType(type)) {
    return RaiseRegistryFailure("Invalid data type", name);
  }
  const std::size_t length = LengthUpToNul(text, size);
  if (length > MaxText) return TextTooLong();
  text.SetLength(length);
  return type == RegExpandSz ? TextType::Expandable : TextType::Plain;
}

// A key that the program's end has closed already is no longer held, and
// is not closed again.
void TRegistry::CloseKey() { key_.Close(system_); }

}  // namespace velnok
