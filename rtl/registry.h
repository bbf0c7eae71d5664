// TRegistry: reads text values below one root key, with one key open at a
// time. A key still open when the object goes away is closed then, with
// RegCloseKey alone. The open key is its held key (rtl/held_key.h), which
// the end of a failure, running no destructors, closes too; a key closed
// already is not closed again.
#pragma once

#include <cstdint>
#include "rtl/failure.h"
#include "rtl/fixed_text.h"
#include "rtl/held_key.h"
#include "rtl/system.h"

namespace velnok {

// How the registry marked a text value: as holding references to
// environment variables, or not.
enum class TextType { Plain, Expandable };

class TRegistry {
 public:
  // Creating the object makes no registry call.
  TRegistry(System& system, std::uint32_t access);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // The root is a predefined key: it is never opened or closed.
  void SetRootKey(RegistryKey root) { root_ = root; }

  // Opens an existing key below the root, never creating one. Only called
  // while no key is open.
  bool OpenKey(const char* name);

  // Reads a text value of the open key into `text`: the bytes up to the
  // first NUL. Empty when the value is missing or has size zero; an
  // ERegistryException failure, offered to the system where it arose, when
  // the data cannot be read or is not of a text type; the failure of a
  // text too long (TextTooLong) when the system cannot give a buffer of
  // the value's size, or when the text would not fit in `text`. The value
  // may be of any size: the buffer it is read into is taken from the
  // system for the read, and given back.
  Expected<TextType> ReadString(const char* name, FixedText& text);

  void CloseKey();

 private:
  System& system_;
  std::uint32_t access_;
  RegistryKey root_ = 0;
  HeldKey key_;
};

}  // namespace velnok
