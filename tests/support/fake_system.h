// A scripted, recording stand-in for the operating system: registry keys
// and values the test sets up, calls that fail on request, and a record of
// every call the program makes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtl/failure.h"
#include "rtl/system.h"

namespace velnok::testing {

inline constexpr std::int32_t ErrorFileNotFound = 2;
inline constexpr std::int32_t ErrorAccessDenied = 5;

struct FakeValue {
  std::uint32_t Type = RegSz;
  std::string Bytes;
  // What the size query answers; by default the size of Bytes.
  std::optional<std::uint32_t> ReportedSize;
  std::int32_t SizeQueryResult = ErrorSuccess;
  // When set, the data query fails with it whatever the buffer.
  std::optional<std::int32_t> DataQueryResult;
  // The type the data query reports, when it differs from the size query's.
  std::optional<std::uint32_t> DataQueryType;
  // The size that a data query whose buffer is too small reports as needed;
  // by default the size of Bytes. Less when the value grows again.
  std::optional<std::uint32_t> MoreDataSize;
};

struct FakeKey {
  std::int32_t OpenResult = ErrorSuccess;
  std::map<std::string, FakeValue> Values;
};

// One registry call, with what was passed as it was at the call.
struct RegistryCall {
  std::string Operation;  // "open", "size", "data" or "close"
  RegistryKey Key = 0;    // the root for "open"
  std::string Name;       // key name for "open", value name for the queries
  std::uint32_t Options = 0;
  std::uint32_t Access = 0;
  RegistryKey HandleBefore = 0;
  bool ReservedNull = true;
  bool TypeNull = true;
  std::uint32_t TypeBefore = 0;
  bool DataNull = true;
  std::uint32_t SizeBefore = 0;
  std::int32_t Result = 0;
};

struct ShownMessage {
  bool OwnerNull;
  std::string Text;
  std::string Caption;
  std::uint32_t Type;
};

struct ProcessStart {
  bool ApplicationNameNull;
  std::string CommandLine;
  bool ProcessAttributesNull;
  bool ThreadAttributesNull;
  bool InheritHandles;
  std::uint32_t CreationFlags;
  bool EnvironmentNull;
  bool CurrentDirectoryNull;
  StartupInfo Startup;
  const StartupInfo* StartupAddress;
  const ProcessInfo* ProcessAddress;
};

// A module of the fake process: its file name and where its image lies.
struct FakeModule {
  std::string Name;
  std::uintptr_t Base;
  std::uintptr_t Size;
};

// The test program's own code, under the given file name: the code that
// raises a failure in a test lies in it.
FakeModule TestProgramImage(const std::string& name);

// What a close of a key throws when it is to fail before it closes.
struct KeyCloseFaulted {};

// What the fake's end of the process throws when it is not to return, as
// the real one does not.
struct ProcessEnded {
  std::uint32_t ExitStatus;
};

// Memory asked for while one lives is never reported as leaked. A run that
// ProcessEnded cuts short leaves what its frames held, as a real process
// leaves it to the system.
class LeaksIgnored {
 public:
  LeaksIgnored();
  ~LeaksIgnored();
  LeaksIgnored(const LeaksIgnored&) = delete;
  LeaksIgnored& operator=(const LeaksIgnored&) = delete;
};

// While one lives, the end of a failure reports through the FakeSystem that
// holds it (rtl/failure_end.h): the one made last, or assigned to last.
class FailureSystemInUse {
 public:
  explicit FailureSystemInUse(FailureSystem& owner);
  ~FailureSystemInUse();
  FailureSystemInUse(const FailureSystemInUse& other) = delete;
  // The owner stays this one's, and is the one in use again.
  FailureSystemInUse& operator=(const FailureSystemInUse& other);

 private:
  FailureSystem& owner_;
};

// Made on the stack and never deleted through a pointer, as the interfaces
// have no virtual destructor (rtl/system.h).
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class FakeSystem : public System, public FailureSystem {
 public:
  FakeSystem() = default;
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = default;

  // The script.
  std::string CommandLineText = "Velnok.exe";
  // Whether the program's code page is UTF-8.
  bool Utf8CodePage = false;
  std::map<std::string, FakeKey> Keys;  // by key name below HKEY_LOCAL_MACHINE
  std::map<std::string, std::string> Environment;
  bool ExpansionRefused = false;
  bool ProcessStarts = true;
  std::uint32_t StartError = 2;
  std::map<std::uint32_t, std::string> ErrorTexts;
  // Bytes the expansion needs beyond the size it reports, as the ANSI form
  // may: a buffer of the reported size gets nothing.
  std::uint32_t ExpansionSlack = 1;
  // The modules that the code-location question is answered from, and the
  // program's own file, which names any address outside them.
  std::vector<FakeModule> Modules{TestProgramImage("Velnok.exe"),
                                  {"kernel32.dll", 0x7B000000, 0x100000}};
  std::string ProgramFileName = "Velnok.exe";
  // The most bytes the system gives in one piece: a larger piece, or one
  // of no bytes, is refused, as VirtualAlloc refuses them.
  std::uint32_t MemoryLimit = 1 << 20;
  // Whether the end of the process throws ProcessEnded instead of returning.
  // The code on a run's path is built without exceptions: nothing there is
  // released on the way out, as nothing is when the real process ends.
  bool EndProcessThrows = false;
  // A close of a key that fails before it closes, as a fault inside it
  // would, by throwing KeyCloseFaulted: this many of them.
  int FaultingCloses = 0;
  // Called with the operation's name before each call.
  std::function<void(const std::string&)> BeforeCall;

  // The record.
  int CommandLineReads = 0;
  std::vector<RegistryCall> RegistryCalls;
  std::vector<std::string> Expansions;
  // The size of each piece of memory asked for, and the pieces not given
  // back.
  std::vector<std::uint32_t> MemoryAsked;
  std::set<void*> MemoryHeld;
  std::vector<ProcessStart> Starts;
  std::vector<ShownMessage> Messages;
  std::vector<const void*> LocatedAddresses;
  std::vector<std::uint32_t> OfferedCodes;
  std::vector<const void*> OfferedAddresses;
  std::vector<std::uint32_t> Ends;
  std::set<RegistryKey> OpenKeys;

  // The registry calls in short form: "open <key>", "size <value>", ...,
  // with " fails" after a call that did not return 0.
  std::vector<std::string> RegistryTrace() const;
  bool RegistryTouched() const { return !RegistryCalls.empty(); }
  // The offset of `address` within the test program's image (Modules[0]),
  // as the failure report writes it: eight upper-case hexadecimal digits.
  std::string OffsetInTestProgram(const void* address) const;

  const char* CommandLine() override;
  bool CodePageIsUtf8() override { return Utf8CodePage; }
  std::int32_t OpenKey(RegistryKey root, const char* subKey, std::uint32_t options,
                       std::uint32_t access, RegistryKey* result) override;
  std::int32_t QueryValue(RegistryKey key, const char* valueName, Dword* reserved, Dword* type,
                          std::uint8_t* data, Dword* size) override;
  std::int32_t CloseKey(RegistryKey key) override;
  void* TakeMemory(std::uint32_t size) override;
  void GiveBackMemory(void* memory) override;
  std::uint32_t ExpandEnvironment(const char* source, char* destination,
                                  std::uint32_t size) override;
  std::int32_t StartProcess(const char* applicationName, char* commandLine,
                            void* processAttributes, void* threadAttributes,
                            std::int32_t inheritHandles, std::uint32_t creationFlags,
                            void* environment, const char* currentDirectory,
                            StartupInfo* startupInfo, ProcessInfo* processInfo) override;
  std::uint32_t LastError() override { return StartError; }
  std::string_view ErrorText(std::uint32_t code) override;
  int ShowMessage(void* owner, const char* text, const char* caption,
                  std::uint32_t type) override;
  CodeLocation LocateCode(const void* address) override;
  void OfferFailure(std::uint32_t code, const void* address) override;
  void EndProcess(std::uint32_t exitStatus) override;

 private:
  void Enter(const std::string& operation);
  const FakeValue* FindValue(RegistryKey key, const std::string& name) const;
  std::int32_t Record(const RegistryCall& call);

  std::map<RegistryKey, std::string> handles_;
  RegistryKey nextHandle_ = 0x100;
  FailureSystemInUse inUse_{*this};
};

// Ends the run with `failure` as the Win32 layer ends it on a fault or on
// exhausted memory, once the system's filter has left it to the program,
// with the programs' own end (rtl/failure_end.h): before the first call of
// `operation` made after a registry call of kind `registryCall` ("size",
// ...; any call when empty).
// A hook set before keeps running first; the end of the process throws
// ProcessEnded.
void EndWithFailureAt(FakeSystem& system, const std::string& operation,
                      const std::string& registryCall, const Failure& failure);

}  // namespace velnok::testing
