/*
 * Plays the operating system for tests, answering from tables and switches that a test fills in
 * and noting the calls so that the test can check them afterwards. Each system call passes through
 * Enter first, so a hook set in BeforeCall runs before the call has recorded or changed anything,
 * and may throw in its place. Registry calls then share one path: handles made by OpenKey lead
 * FindValue back to the scripted key, and Record logs the outcome. EndWithFailureAt builds on the
 * hook to make a failure strike at a chosen call.
 */
#include "tests/support/fake_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtl/failure_end.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse its use, even
// after a defined() on the same line.
#define VELNOK_LEAK_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// A compiler that meets both tests defines the macro twice, which is allowed because the two
// definitions are identical.
#define VELNOK_LEAK_CHECKS 1
#endif
#ifdef VELNOK_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace velnok::testing {

#ifdef VELNOK_LEAK_CHECKS
// Allocations made by this thread from here to the destructor are not reported as leaks. The calls
// nest, so each disable needs its enable.
LeaksIgnored::LeaksIgnored() { __lsan_disable(); }
LeaksIgnored::~LeaksIgnored() { __lsan_enable(); }
#else
LeaksIgnored::LeaksIgnored() = default;
LeaksIgnored::~LeaksIgnored() = default;
#endif

void FakeSystem::Enter(const std::string& operation) {
  if (BeforeCall) BeforeCall(operation);
}

// A failed size query for Path reads "size Path fails". A close carries no name, as it is given
// only a handle.
std::vector<std::string> FakeSystem::RegistryTrace() const {
  std::vector<std::string> trace;
  for (const RegistryCall& call : RegistryCalls) {
    std::string line = call.Operation;
    if (call.Operation != "close") line += " " + call.Name;
    if (call.Result != ErrorSuccess) line += " fails";
    trace.push_back(line);
  }
  return trace;
}

// The first entry of Modules must be there and be the test program. With base 0x400000, address
// 0x401234 gives "00001234"; the buffer holds eight digits and the terminator, so the cast keeps
// the offset to 32 bits.
std::string FakeSystem::OffsetInTestProgram(const void* address) const {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(at - Modules[0].Base));
  return digits;
}

const char* FakeSystem::CommandLine() {
  Enter("CommandLine");
  ++CommandLineReads;
  return CommandLineText.c_str();
}

// Call this last: the log takes the call as it is now, so Result must already be set.
std::int32_t FakeSystem::Record(const RegistryCall& call) {
  RegistryCalls.push_back(call);
  return call.Result;
}

std::int32_t FakeSystem::OpenKey(RegistryKey root, const char* subKey, std::uint32_t options,
                                 std::uint32_t access, RegistryKey* result) {
  Enter("OpenKey");
  // Reads *result before the open overwrites it, so the log shows what the caller's handle held
  // beforehand; it must be initialised.
  RegistryCall call{"open", root, subKey, options, access, *result};
  const auto key = Keys.find(subKey);
  call.Result = key == Keys.end() ? ErrorFileNotFound : key->second.OpenResult;
  // Overrides the lookup: a scripted key is found only under HkeyLocalMachine.
  if (root != HkeyLocalMachine) call.Result = ErrorFileNotFound;
  if (call.Result == ErrorSuccess) {
    *result = nextHandle_++;
    // Handles count up and are not reused, so a key opened twice has two handles, each needing its
    // own close.
    handles_[*result] = subKey;
    OpenKeys.insert(*result);
  }
  return Record(call);
}

// Null means an unknown handle or an unknown value name. The scripted key must stay in Keys once
// opened, since at() throws when it is gone.
const FakeValue* FakeSystem::FindValue(RegistryKey key, const std::string& name) const {
  const auto handle = handles_.find(key);
  if (handle == handles_.end()) return nullptr;
  const FakeKey& fakeKey = Keys.at(handle->second);
  const auto value = fakeKey.Values.find(name);
  return value == fakeKey.Values.end() ? nullptr : &value->second;
}

std::int32_t FakeSystem::QueryValue(RegistryKey key, const char* valueName, Dword* reserved,
                                    Dword* type, std::uint8_t* data, Dword* size) {
  Enter("QueryValue");
  RegistryCall call{data == nullptr ? "size" : "data", key, valueName};
  call.ReservedNull = reserved == nullptr;
  call.TypeNull = type == nullptr;
  call.TypeBefore = type == nullptr ? 0 : *type;
  call.DataNull = data == nullptr;
  call.SizeBefore = *size;
  const FakeValue* value = FindValue(key, valueName);
  if (value == nullptr) {
    call.Result = ErrorFileNotFound;
  } else if (data == nullptr) {
    // ReportedSize lets the size query differ from the real length, as if the value changed before
    // the data query.
    call.Result = value->SizeQueryResult;
    if (call.Result == ErrorSuccess) {
      *size = value->ReportedSize.value_or(static_cast<std::uint32_t>(value->Bytes.size()));
      if (type != nullptr) *type = value->Type;
    }
  } else if (value->DataQueryResult) {
    // A scripted failure comes before the length check and leaves data, *size and *type untouched.
    call.Result = *value->DataQueryResult;
  } else if (value->Bytes.size() > *size) {
    // Five bytes asked for with *size 4 copy nothing and set *size to 5, unless MoreDataSize
    // scripts another answer.
    call.Result = ErrorMoreData;
    *size = value->MoreDataSize.value_or(static_cast<std::uint32_t>(value->Bytes.size()));
  } else {
    std::memcpy(data, value->Bytes.data(), value->Bytes.size());
    *size = static_cast<std::uint32_t>(value->Bytes.size());
    if (type != nullptr) *type = value->DataQueryType.value_or(value->Type);
  }
  return Record(call);
}

std::int32_t FakeSystem::CloseKey(RegistryKey key) {
  Enter("CloseKey");
  RegistryCall call{"close", key};
  // The faulting close is logged as failed before the throw, and the key stays in OpenKeys because
  // it was not closed.
  if (FaultingCloses > 0) {
    --FaultingCloses;
    call.Result = -1;
    Record(call);
    throw KeyCloseFaulted{};
  }
  // A handle already closed, or never given out, is no longer in the set and gets status 6.
  call.Result = OpenKeys.erase(key) == 1 ? ErrorSuccess : 6;  // ERROR_INVALID_HANDLE
  return Record(call);
}

// Exactly the size asked for, so that the sanitizer sees any use past it.
void* FakeSystem::TakeMemory(std::uint32_t size) {
  Enter("TakeMemory");
  MemoryAsked.push_back(size);
  // Refused requests still appear in MemoryAsked. MemoryLimit bounds each request by itself, not
  // the sum held.
  if (size == 0 || size > MemoryLimit) return nullptr;
  void* memory = new std::uint8_t[size];
  MemoryHeld.insert(memory);
  return memory;
}

// Memory given back that the system did not give, or gave back already, is
// a fault of the program, as it is on the system.
void FakeSystem::GiveBackMemory(void* memory) {
  Enter("GiveBackMemory");
  // Null was never handed out, so giving it back aborts too.
  if (MemoryHeld.erase(memory) != 1) std::abort();
  delete[] static_cast<std::uint8_t*>(memory);
}

// Replaces %NAME% by the variable's value when it is set, as the system does.
std::uint32_t FakeSystem::ExpandEnvironment(const char* source, char* destination,
                                            std::uint32_t size) {
  Enter("ExpandEnvironment");
  Expansions.push_back(source);
  if (ExpansionRefused) return 0;
  std::string text = source;
  std::string expanded;
  for (std::size_t i = 0; i < text.size();) {
    // A '%' without a partner, or around an unset name, is copied alone and the scan goes on at
    // the next character, so the closing '%' may open another name. With A unset and B set to x,
    // "%A%B%" becomes "%Ax".
    const std::size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
    const auto variable =
        close == std::string::npos ? Environment.end() : Environment.find(text.substr(i + 1, close - i - 1));
    if (variable != Environment.end()) {
      expanded += variable->second;
      i = close + 1;
    } else {
      expanded += text[i++];
    }
  }
  const auto needed = static_cast<std::uint32_t>(expanded.size() + 1);
  if (destination == nullptr) return needed;
  // The slack makes a buffer of the size first reported too small. For "abc" with slack 1, the
  // null call returns 4, a buffer of 4 gets 5 back and nothing written, and a buffer of 5 is
  // filled and returns 4.
  if (size < needed + ExpansionSlack) return needed + ExpansionSlack;
  std::memcpy(destination, expanded.c_str(), needed);
  return needed;
}

std::int32_t FakeSystem::StartProcess(const char* applicationName, char* commandLine,
                                      void* processAttributes, void* threadAttributes,
                                      std::int32_t inheritHandles, std::uint32_t creationFlags,
                                      void* environment, const char* currentDirectory,
                                      StartupInfo* startupInfo, ProcessInfo* processInfo) {
  Enter("StartProcess");
  Starts.push_back({applicationName == nullptr, commandLine, processAttributes == nullptr,
                    threadAttributes == nullptr, inheritHandles != 0, creationFlags,
                    environment == nullptr, currentDirectory == nullptr, *startupInfo,
                    startupInfo, processInfo});
  // On success only the process id is filled in; on failure processInfo is left as the caller had
  // it.
  if (ProcessStarts) processInfo->dwProcessId = 4242;
  return ProcessStarts ? 1 : 0;
}

std::string_view FakeSystem::ErrorText(std::uint32_t code) {
  Enter("ErrorText");
  const auto text = ErrorTexts.find(code);
  return text == ErrorTexts.end() ? std::string_view() : text->second;
}

int FakeSystem::ShowMessage(void* owner, const char* text, const char* caption,
                            std::uint32_t type) {
  Enter("ShowMessage");
  Messages.push_back({owner == nullptr, text, caption, type});
  return 1;  // IDOK
}

// By the rule of the System interface: an address outside every image is
// named against the program's own file, as its absolute value.
CodeLocation FakeSystem::LocateCode(const void* address) {
  Enter("LocateCode");
  LocatedAddresses.push_back(address);
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string name = ProgramFileName;
  std::uintptr_t offset = at;
  for (const FakeModule& module : Modules) {
    // Subtracting before comparing avoids an overflow of Base + Size. With base 0x1000 and size
    // 0x200, 0x11FF is inside and 0x1200 is not. Were two modules to overlap, the later one would
    // win.
    if (at >= module.Base && at - module.Base < module.Size) {
      name = module.Name;
      offset = at - module.Base;
    }
  }
  // Zeroed first because copy() writes no terminator; a longer name is cut to leave room for it.
  CodeLocation location{};
  name.copy(location.ModuleName, sizeof location.ModuleName - 1);
  location.Offset = offset;
  return location;
}

void FakeSystem::OfferFailure(std::uint32_t code, const void* address) {
  Enter("OfferFailure");
  OfferedCodes.push_back(code);
  OfferedAddresses.push_back(address);
}

void FakeSystem::EndProcess(std::uint32_t exitStatus) {
  Enter("EndProcess");
  Ends.push_back(exitStatus);
  // The real call does not return; the throw imitates that for callers. Without the switch,
  // control comes back to the caller, with the status already in Ends.
  if (EndProcessThrows) throw ProcessEnded{exitStatus};
}

FailureSystemInUse::FailureSystemInUse(FailureSystem& owner) : owner_(owner) {
  PrepareFailureSystem(owner_);
}

FailureSystemInUse::~FailureSystemInUse() = default;

// Ignores its argument: the owner stays the one bound at construction, and is prepared again.
FailureSystemInUse& FailureSystemInUse::operator=(const FailureSystemInUse&) {
  PrepareFailureSystem(owner_);
  return *this;
}

// The linker's marks around the test program's own code.
extern "C" const char __executable_start[];
extern "C" const char etext[];             

// Only the linker symbols' addresses matter. The range ends with the code, so an address in the
// program's data counts as outside the image.
FakeModule TestProgramImage(const std::string& name) {
  const auto base = reinterpret_cast<std::uintptr_t>(__executable_start);
  return {name, base, reinterpret_cast<std::uintptr_t>(etext) - base};
}

// The hook refers to the system itself, so it must not be called after that system is gone. An
// earlier hook is kept and runs first.
void EndWithFailureAt(FakeSystem& system, const std::string& operation,
                      const std::string& registryCall, const Failure& failure) {
  system.EndProcessThrows = true;
  const auto before = system.BeforeCall;
  system.BeforeCall = [&system, before, operation, registryCall,
                       failure](const std::string& current) {
    if (before) before(current);
    // The current call is not logged yet, so this looks at the registry call before it:
    // "QueryValue" with "size" strikes at the query that follows a size query. An empty
    // registryCall matches at once.
    const bool atCall = registryCall.empty() || (!system.RegistryCalls.empty() &&
                                                 system.RegistryCalls.back().Operation ==
                                                     registryCall);
    // Ending the program makes system calls that come back through this hook; once an end is
    // recorded, it starts no further one.
    if (current == operation && atCall && system.Ends.empty()) CloseReportAndEnd(system, failure);
  };
}

}  // namespace velnok::testing
