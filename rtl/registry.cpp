#include "rtl/registry.h"

#include <algorithm>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace velnok {
namespace {

bool IsTextType(std::uint32_t type) { return type == RegSz || type == RegExpandSz; }

// The bytes the query wrote, up to the first NUL; never more than the buffer.
std::string TextUpToNul(const std::vector<std::uint8_t>& data, std::uint32_t written) {
  const auto end = data.begin() + std::min<std::size_t>(written, data.size());
  return std::string(data.begin(), std::find(data.begin(), end, std::uint8_t{0}));
}

}  // namespace

TRegistry::TRegistry(System& system, std::uint32_t access) : system_(system), access_(access) {}

TRegistry::~TRegistry() { CloseKey(); }

bool TRegistry::OpenKey(const std::string& name) {
  RegistryKey key = 0;
  if (system_.OpenKey(root_, name.c_str(), 0, access_, &key) != ErrorSuccess) return false;
  currentKey_ = key;
  return true;
}

RegistryText TRegistry::ReadString(const std::string& name) {
  std::uint32_t type = RegNone;
  std::uint32_t size = 0;
  if (system_.QueryValue(currentKey_, name.c_str(), nullptr, &type, nullptr, &size) !=
          ErrorSuccess ||
      size == 0) {
    return {};
  }
  std::vector<std::uint8_t> data(size);
  type = RegNone;
  if (system_.QueryValue(currentKey_, name.c_str(), nullptr, &type, data.data(), &size) !=
      ErrorSuccess) {
    RaiseRegistryException(system_, FormatFields("Failed to get data for '%s'", {name}));
  }
  if (!IsTextType(type)) {
    RaiseRegistryException(system_, FormatFields("Invalid data type for '%s'", {name}));
  }
  return {TextUpToNul(data, size), type == RegExpandSz};
}

void TRegistry::CloseKey() {
  if (currentKey_ == 0) return;
  system_.CloseKey(currentKey_);
  currentKey_ = 0;
}

}  // namespace velnok
