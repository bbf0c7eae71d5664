// Win32 test tool: stands in for the debugger that the system's unhandled-
// exception filter starts. Never shipped.
//
// Registered as AeDebug's Debugger value "<this> <mode> <log> %ld %ld", it
// is started with a mode, a log file, the faulting process's id and the
// event to signal once it is ready. It appends one JSON line to the log:
// the arguments it was given, whether it attached, whether it signalled
// the event and whether it detached again. (Wine's filter hands the
// debugger a cut-short environment, so nothing comes through that.)
//
// The mode says what it does:
//   attach  attaches before it signals, so that the filter declines the
//           fault (leaves it to the debugger); it then answers every event
//           as a debugger that handles nothing, and detaches as soon as
//           the process writes a debug string, so that the filter leaves
//           the next fault to the program
//   none    signals without attaching: the filter leaves the fault to the
//           program
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Record {
  bool attached = false;
  bool signalled = false;
  bool detached = false;
};

// JSON text of plain ASCII arguments (numbers, as the filter writes them).
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == '"' || *at == '\\') out += '\\';
    if (static_cast<unsigned char>(*at) >= 32) out += *at;
  }
  return out + "\"";
}

void Write(int argc, char** argv, const Record& record) {
  if (argc < 3) return;
  std::string line = "{\"args\":[";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "," : "") + Quoted(argv[i]);
  line += std::string("],\"attached\":") + (record.attached ? "true" : "false") +
          ",\"signalled\":" + (record.signalled ? "true" : "false") +
          ",\"detached\":" + (record.detached ? "true" : "false") + "}\n";
  FILE* log = std::fopen(argv[2], "ab");
  if (log == nullptr) return;
  std::fputs(line.c_str(), log);
  std::fclose(log);
}

// Answers the events of the attached process until it writes a debug
// string (then detaches) or ends; the first breakpoint is the attach's own.
void Debug(DWORD pid, Record* record) {
  bool attachBreakpointSeen = false;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 20000)) return;
    DWORD answer = DBG_CONTINUE;
    bool detach = false;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT &&
            !attachBreakpointSeen) {
          attachBreakpointSeen = true;
        } else {
          answer = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        detach = true;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) return;
    if (detach) {
      record->detached = DebugActiveProcessStop(pid) != FALSE;
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Record record;
  if (argc != 5) {
    Write(argc, argv, record);
    return 2;
  }
  const DWORD pid = std::strtoul(argv[3], nullptr, 10);
  const auto event = reinterpret_cast<HANDLE>(std::strtoul(argv[4], nullptr, 10));
  if (std::string(argv[1]) == "attach" && DebugActiveProcess(pid)) {
    record.attached = true;
    DebugSetProcessKillOnExit(FALSE);
  }
  record.signalled = SetEvent(event) != FALSE;
  if (record.attached) Debug(pid, &record);
  Write(argc, argv, record);
  return 0;
}
