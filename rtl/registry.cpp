#include "rtl/registry.h"

#include <cstring>
#include <string_view>

#include "rtl/bounded_text.h"
#include "rtl/failure_end.h"

namespace velnok {
namespace {

bool IsTextType(std::uint32_t type) { return type == RegSz || type == RegExpandSz; }

// The buffer of one read, of exactly the size the registry asks for, taken
// from the system and given back when the read ends, whatever its outcome:
// a value may be of any size, and the programs' static storage stays as it
// is.
class ReadBuffer {
 public:
  explicit ReadBuffer(System& system) : system_(system) {}
  ~ReadBuffer() { GiveBack(); }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // False when the system cannot give `size` bytes.
  bool Take(std::uint32_t size) {
    GiveBack();
    data_ = static_cast<std::uint8_t*>(system_.TakeMemory(size));
    return data_ != nullptr;
  }
  std::uint8_t* Data() const { return data_; }
  // The text in the first `written` bytes, which a data query that
  // succeeded wrote into the buffer: up to the first NUL, or all of them.
  std::string_view Text(std::uint32_t written) const {
    const auto* text = reinterpret_cast<const char*>(data_);
    return {text, strnlen(text, written)};
  }

 private:
  void GiveBack() {
    if (data_ != nullptr) system_.GiveBackMemory(data_);
    data_ = nullptr;
  }

  System& system_;
  std::uint8_t* data_ = nullptr;
};

// Offers the failure to the system while everything is still in place, then
// hands it back as a value: "<what> for '<name>'". Not inlined, so that the
// return address is the code that raised it.
__attribute__((noinline)) Failure RaiseRegistryFailure(std::string_view what, const char* name) {
  const void* raisedAt = VELNOK_RAISING_CODE();
  OfferFailure(raisedAt);
  Failure failure;
  StartFailure(failure, "ERegistryException", raisedAt)
      .append(what)
      .append(" for '")
      .append(name)
      .append("'");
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
  // more, into a buffer of the size it asked for.
  constexpr int MaxDataQueries = 2;
  ReadBuffer buffer(system_);
  std::int32_t status = ErrorMoreData;
  for (int query = 0; query < MaxDataQueries && status == ErrorMoreData; ++query) {
    // Memory the system cannot give ends the read as exhausted memory.
    if (!buffer.Take(size)) return TextTooLong();
    type = RegNone;
    status = system_.QueryValue(key, name, nullptr, &type, buffer.Data(), &size);
  }
  if (status != ErrorSuccess) {
    return RaiseRegistryFailure("Failed to get data", name);
  }
  if (!IsTextType(type)) {
    return RaiseRegistryFailure("Invalid data type", name);
  }
  const std::string_view read = buffer.Text(size);
  if (read.size() > MaxText) return TextTooLong();
  text = read;
  return type == RegExpandSz ? TextType::Expandable : TextType::Plain;
}

// A key that the program's end has closed already is no longer held, and
// is not closed again.
void TRegistry::CloseKey() { key_.Close(system_); }

}  // namespace velnok
