// Win32 test tool: the end-to-end suite's hands inside the Wine prefix.
// Never shipped.
//
// Every subcommand prints one JSON line per report on stdout; texts and
// byte strings that must survive exactly are written as lower-case hex.
// Byte strings on the command line are hex too, so that tabs, lone quotes,
// byte 160 or a NUL reach the tool unchanged whatever the caller's code page.
//
//   run <cmdline-hex> [--app <path>] [--cwd <hex>] [--env NAME=<hex>]...
//       [--timeout <seconds>] [--wide] [--stdout <hex>] [--stderr <hex>]
//       Starts a process with exactly those command line bytes (with --app
//       as lpApplicationName, else null), reports each message box it shows,
//       in order, dismisses it with OK, waits until the process and all it
//       started have ended (or --timeout seconds have passed, ten by
//       default; then it ends them), and reports the exit status. The
//       process starts with the system's default error mode, as a program
//       that Explorer starts, whatever the driver's own is. With --wide the
//       command line and --cwd are UTF-8 (--app is taken as UTF-8 too), and
//       the process is started with that Unicode text (CreateProcessW): a
//       name in any script.
//       With --stdout or --stderr the process writes that output into the
//       file of that name (made afresh; UTF-8 with --wide, like --cwd), the
//       other one given, if any, into a file of its own and an absent one
//       to NUL; its input is NUL. It inherits those three handles and no
//       other.
//       A process of the system's error reporting (WerFault.exe) that joins
//       the job is not counted among those the run started; the exit report
//       names each one seen ("error_reporting"), and the run still waits
//       for it to end.
//   measure <cmdline-hex> [the options of run]
//       As run, and reports besides, before the exit report, the performance
//       counter read right before CreateProcessA, its frequency, and the
//       started process's peak working set and peak pagefile use, read once
//       it has ended and before its handle is closed ("peak_..."), and as
//       last read while it still ran ("alive_peak_...", sampled at each
//       poll): Wine answers zero for a process that has ended.
//   regset <key> <value-name> <type> <data-hex> [--view 32|64]
//       Writes a value with exactly those bytes (an empty value name is the
//       default value) and reads it back.
//   regdel <key> [--view 32|64]
//       Removes a key with everything below it; a missing key is no error.
//       With --view, both work in that registry view of a 64-bit system
//       (KEY_WOW64_32KEY or KEY_WOW64_64KEY); without it, in the driver's
//       own, the 32-bit one. A 32-bit system has one view and ignores it.
//   idle
//       Waits until its standard input ends: keeps the prefix's services up.
//   script <file>
//       Runs one subcommand per line, fields separated by tabs. The file's
//       name may be in any script: the driver reads its own arguments as
//       Unicode (the user's temporary folder holds the user's name).
//   mark <name>
//       Reports the name: it tells the reports of a script's parts apart.
//
// A key is HKLM\..., HKCU\... or HKCR\...; without a root it is under HKLM.
//
// The driver itself runs with the error mode that CI runners have been seen
// to give their steps (no critical-error and no fault boxes), set at its
// start on every machine, so that the programs' default mode is shown to
// come from CREATE_DEFAULT_ERROR_MODE and not from where the driver ran.

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "hex_text.h"

namespace {

using Args = std::vector<std::string>;

// ---------------------------------------------------------------- output


bool FromHex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    long value = std::strtol(pair, &end, 16);
    if (*end != 0) return false;
    *bytes += static_cast<char>(value);
  }
  return true;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      &out[0], n);
  return out;
}

std::string Utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr,
                              nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

// A JSON string literal of plain ASCII names (keys, subcommands).
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c > 126) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Emit(const std::string& json) {
  std::fputs(json.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Fail(const std::string& what, DWORD code = 0) {
  Emit("{\"report\":\"error\",\"what\":" + Quote(what) +
       ",\"code\":" + std::to_string(code) + "}");
  return 2;
}

// ---------------------------------------------------------------- run

struct RunOptions {
  std::string command_line;
  std::string app;  // empty: lpApplicationName is null
  std::string cwd;  // empty: the driver's own
  DWORD timeout_ms = 10000;
  bool measure = false;
  bool wide = false;  // command line, app, cwd and output files are UTF-8
  std::string stdout_path;  // empty: no standard handles are handed on
  std::string stderr_path;
};

struct BoxSearch {
  HANDLE job;
  DWORD first_pid;
  HWND found;
  DWORD pid;
};

bool InJob(DWORD pid, HANDLE job) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return false;
  BOOL member = FALSE;
  IsProcessInJob(process, job, &member);
  CloseHandle(process);
  return member != FALSE;
}

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  char cls[64] = {0};
  if (!IsWindowVisible(window) || !GetClassNameA(window, cls, sizeof cls) ||
      std::strcmp(cls, "#32770") != 0)
    return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->first_pid && !InJob(pid, search->job)) return TRUE;
  search->found = window;
  search->pid = pid;
  return FALSE;
}

// The first visible dialog of a process of the job: the started process or
// one that it started, as a launcher started by the shell.
HWND VisibleBox(HANDLE job, DWORD first_pid, DWORD* owner) {
  BoxSearch search = {job, first_pid, nullptr, 0};
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
  *owner = search.pid;
  return search.found;
}

std::string WindowText(HWND window) {
  int length = GetWindowTextLengthA(window);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int got = GetWindowTextA(window, &text[0], length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

std::string BoxText(HWND box) {
  const int kStaticId = 0xFFFF;
  HWND label = GetDlgItem(box, kStaticId);
  int length = label ? GetWindowTextLengthA(label) : 0;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  UINT got = GetDlgItemTextA(box, kStaticId, &text[0], length + 1);
  text.resize(got);
  return text;
}

// Reports a box, presses OK and waits until the window is gone, so that
// the next poll cannot report the same box twice.
void ReportAndDismiss(HWND box, int index, bool own) {
  Emit("{\"report\":\"box\",\"index\":" + std::to_string(index) +
       ",\"own\":" + (own ? "true" : "false") + ",\"caption\":\"" +
       ToHex(WindowText(box)) + "\",\"text\":\"" + ToHex(BoxText(box)) +
       "\"}");
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  // By the clock, not by counting sleeps: a Sleep(1) lasts a whole timer
  // tick, 15.6 ms by default on Windows.
  ULONGLONG deadline = GetTickCount64() + 2000;
  while (IsWindow(box) && IsWindowVisible(box) && GetTickCount64() < deadline)
    Sleep(1);
}

struct JobCount {
  DWORD active;
  DWORD total;
};

JobCount CountProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                 &info, sizeof info, nullptr))
    return {0, 0};
  return {info.ActiveProcesses, info.TotalProcesses};
}

// A job whose processes end when its last handle closes: when the driver
// ends, or is ended, nothing that it started outlives it with a box open
// and its files held.
HANDLE KillOnCloseJob() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation,
                               &limits, sizeof limits)) {
    DWORD error = GetLastError();
    CloseHandle(job);
    SetLastError(error);
    return nullptr;
  }
  return job;
}

// The standard handles of a run whose output goes to files: its input and
// any output not named are NUL. The handles are made inheritable, and the
// process is handed these three alone (PROC_THREAD_ATTRIBUTE_HANDLE_LIST):
// a program started beside it inherits nothing else of the driver's.
class StdHandles {
 public:
  StdHandles() = default;
  StdHandles(const StdHandles&) = delete;
  StdHandles& operator=(const StdHandles&) = delete;
  ~StdHandles() {
    if (attributes_) DeleteProcThreadAttributeList(attributes_);
    for (HANDLE handle : handles_)
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  // False, with the system's error, when a file cannot be made.
  bool Open(const RunOptions& options) {
    handles_[0] = OpenFile("NUL", false, GENERIC_READ, OPEN_EXISTING);
    handles_[1] = OpenFile(Or(options.stdout_path), options.wide,
                           GENERIC_WRITE, CREATE_ALWAYS);
    handles_[2] = OpenFile(Or(options.stderr_path), options.wide,
                           GENERIC_WRITE, CREATE_ALWAYS);
    for (HANDLE handle : handles_)
      if (handle == INVALID_HANDLE_VALUE) return false;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    attributes_ =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(attributes_, 1, 0, &size)) {
      attributes_ = nullptr;
      return false;
    }
    return UpdateProcThreadAttribute(attributes_, 0,
                                     PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     handles_, sizeof handles_, nullptr,
                                     nullptr) != FALSE;
  }
  HANDLE input() const { return handles_[0]; }
  HANDLE output() const { return handles_[1]; }
  HANDLE error() const { return handles_[2]; }
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() const { return attributes_; }

 private:
  static std::string Or(const std::string& path) {
    return path.empty() ? std::string("NUL") : path;
  }
  static HANDLE OpenFile(const std::string& path, bool wide, DWORD access,
                         DWORD disposition) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (wide)
      return CreateFileW(Wide(path).c_str(), access, share, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return CreateFileA(path.c_str(), access, share, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  HANDLE handles_[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                        INVALID_HANDLE_VALUE};
  std::vector<unsigned char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

bool HandsOnOutput(const RunOptions& options) {
  return !options.stdout_path.empty() || !options.stderr_path.empty();
}

// The process is started suspended, so that it can be put into the job
// before it runs (Run): the processes it starts (the player) then belong to
// the job too and can be waited for and watched. It gets the default error
// mode, not the driver's.
// The stamp is read last before the call, so that a benchmark's latency
// holds the system's process start and nothing of the driver's own.
const DWORD kStartFlags = CREATE_SUSPENDED | CREATE_DEFAULT_ERROR_MODE;

// The start-up information's standard handles, and whether any are handed
// on (then with the extended form that limits what is inherited).
template <typename Info>
bool HandOn(const StdHandles* handles, Info* info, DWORD* flags) {
  info->StartupInfo.cb = sizeof *info;
  if (!handles) {
    info->StartupInfo.cb = sizeof info->StartupInfo;
    return false;
  }
  info->StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info->StartupInfo.hStdInput = handles->input();
  info->StartupInfo.hStdOutput = handles->output();
  info->StartupInfo.hStdError = handles->error();
  info->lpAttributeList = handles->attributes();
  *flags |= EXTENDED_STARTUPINFO_PRESENT;
  return true;
}

bool StartWide(const RunOptions& options, const StdHandles* handles,
               PROCESS_INFORMATION* pi, LARGE_INTEGER* stamp) {
  STARTUPINFOEXW si = {};
  DWORD flags = kStartFlags;
  BOOL inherit = HandOn(handles, &si, &flags);
  std::wstring line = Wide(options.command_line);
  std::wstring app = Wide(options.app);
  std::wstring cwd = Wide(options.cwd);
  line.push_back(L'\0');
  QueryPerformanceCounter(stamp);
  return CreateProcessW(app.empty() ? nullptr : app.c_str(), &line[0], nullptr,
                        nullptr, inherit, flags, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo,
                        pi) != FALSE;
}

bool Start(const RunOptions& options, const StdHandles* handles,
           PROCESS_INFORMATION* pi, LARGE_INTEGER* stamp) {
  if (options.wide) return StartWide(options, handles, pi, stamp);
  STARTUPINFOEXA si = {};
  DWORD flags = kStartFlags;
  BOOL inherit = HandOn(handles, &si, &flags);
  std::vector<char> line(options.command_line.begin(),
                         options.command_line.end());
  line.push_back('\0');
  QueryPerformanceCounter(stamp);
  return CreateProcessA(options.app.empty() ? nullptr : options.app.c_str(),
                        line.data(), nullptr, nullptr, inherit, flags, nullptr,
                        options.cwd.empty() ? nullptr : options.cwd.c_str(),
                        &si.StartupInfo, pi) != FALSE;
}

struct MemoryPeak {
  BOOL read = FALSE;
  SIZE_T working_set = 0;
  SIZE_T pagefile = 0;
};

MemoryPeak ReadMemory(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  MemoryPeak peak;
  peak.read = K32GetProcessMemoryInfo(process, &counters, sizeof counters);
  peak.working_set = counters.PeakWorkingSetSize;
  peak.pagefile = counters.PeakPagefileUsage;
  return peak;
}

// Keeps the largest readings; a read that fails leaves them as they were.
void SampleMemory(HANDLE process, MemoryPeak* peak) {
  MemoryPeak now = ReadMemory(process);
  if (!now.read) return;
  peak->read = TRUE;
  if (now.working_set > peak->working_set) peak->working_set = now.working_set;
  if (now.pagefile > peak->pagefile) peak->pagefile = now.pagefile;
}

// The processes of the system's error reporting that have joined a job:
// the system starts one for a process that fails, among its processes, where
// it would be counted as one that the program started.
class ErrorReporting {
 public:
  // Looks at the processes of the job that have not been seen yet (a run
  // has a handful; past 64 the list is not read).
  void Look(HANDLE job) {
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST list;
      ULONG_PTR more[63];
    } ids = {};
    ids.list.NumberOfAssignedProcesses = 64;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids,
                                   sizeof ids, nullptr))
      return;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && i < 64; ++i) {
      DWORD pid = static_cast<DWORD>(ids.list.ProcessIdList[i]);
      if (Seen(pid)) continue;
      // A process that has only just been made may not have its image
      // name yet: it is looked at again at the next poll.
      std::string name = ImageName(pid);
      if (name.empty()) continue;
      seen_.push_back(pid);
      if (IsErrorReporting(name)) names_.push_back(name);
    }
  }
  size_t count() const { return names_.size(); }
  std::string Json() const {
    std::string out = "[";
    for (size_t i = 0; i < names_.size(); ++i)
      out += (i ? "," : "") + Quote(names_[i]);
    return out + "]";
  }

 private:
  bool Seen(DWORD pid) const {
    for (DWORD s : seen_)
      if (s == pid) return true;
    return false;
  }
  static std::string ImageName(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::string();
    wchar_t path[MAX_PATH] = {0};
    DWORD size = MAX_PATH;
    BOOL got = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!got) return std::string();
    const wchar_t* base = std::wcsrchr(path, L'\\');
    return Utf8(base ? base + 1 : path);
  }
  static bool IsErrorReporting(const std::string& name) {
    return lstrcmpiA(name.c_str(), "WerFault.exe") == 0 ||
           lstrcmpiA(name.c_str(), "WerFaultSecure.exe") == 0;
  }
  std::vector<DWORD> seen_;
  std::vector<std::string> names_;
};

// Reports and dismisses boxes until every process of the job has ended;
// false when the deadline came first. With `alive`, samples the started
// process's memory at each poll while it runs.
bool WatchJob(HANDLE job, const PROCESS_INFORMATION& pi, DWORD timeout_ms,
              JobCount* count, MemoryPeak* alive, ErrorReporting* reporting) {
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  int index = 0;
  for (;;) {
    *count = CountProcesses(job);
    reporting->Look(job);
    bool first_running =
        WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
    if (alive && first_running) SampleMemory(pi.hProcess, alive);
    if (count->active == 0 && !first_running) return true;
    DWORD owner = 0;
    if (HWND box = VisibleBox(job, pi.dwProcessId, &owner))
      ReportAndDismiss(box, index++, owner == pi.dwProcessId);
    if (GetTickCount64() > deadline) return false;
    Sleep(2);
  }
}

std::string MemoryFields(const char* prefix, const MemoryPeak& peak) {
  std::string p = prefix;
  return ",\"" + p + "memory_read\":" + (peak.read ? "true" : "false") +
         ",\"" + p + "peak_working_set\":" + std::to_string(peak.working_set) +
         ",\"" + p + "peak_pagefile\":" + std::to_string(peak.pagefile);
}

// On Windows the peaks stay readable while the handle is open, after the
// process has ended.
void ReportMeasure(const LARGE_INTEGER& stamp, HANDLE process,
                   const MemoryPeak& alive) {
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  Emit("{\"report\":\"measure\",\"qpc\":" + std::to_string(stamp.QuadPart) +
       ",\"qpf\":" + std::to_string(freq.QuadPart) +
       MemoryFields("", ReadMemory(process)) + MemoryFields("alive_", alive) +
       "}");
}

// A started process that cannot be put into the job would not be watched
// nor ended with it: it is ended here, before its first instruction.
int Abandon(const PROCESS_INFORMATION& pi, HANDLE job, const char* what) {
  DWORD error = GetLastError();
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(job);
  return Fail(what, error);
}

int Run(const RunOptions& options) {
  HANDLE job = KillOnCloseJob();
  if (!job) return Fail("job object", GetLastError());
  StdHandles handles;
  if (HandsOnOutput(options) && !handles.Open(options)) {
    DWORD error = GetLastError();
    CloseHandle(job);
    return Fail("output files", error);
  }
  PROCESS_INFORMATION pi = {};
  LARGE_INTEGER stamp = {};
  if (!Start(options, HandsOnOutput(options) ? &handles : nullptr, &pi,
             &stamp)) {
    Emit("{\"report\":\"start-failed\",\"code\":" +
         std::to_string(GetLastError()) + "}");
    CloseHandle(job);
    return 0;
  }
  if (!AssignProcessToJobObject(job, pi.hProcess))
    return Abandon(pi, job, "AssignProcessToJobObject");
  if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1))
    return Abandon(pi, job, "ResumeThread");
  JobCount count = {0, 0};
  MemoryPeak alive;
  ErrorReporting reporting;
  bool done = WatchJob(job, pi, options.timeout_ms, &count,
                       options.measure ? &alive : nullptr, &reporting);
  DWORD started = count.total - static_cast<DWORD>(reporting.count());
  if (!done) TerminateJobObject(job, 259);
  WaitForSingleObject(pi.hProcess, 5000);
  DWORD exit_code = 0;
  GetExitCodeProcess(pi.hProcess, &exit_code);
  if (options.measure) ReportMeasure(stamp, pi.hProcess, alive);
  Emit("{\"report\":\"exit\",\"status\":" + std::to_string(exit_code) +
       ",\"timed_out\":" + (done ? "false" : "true") +
       ",\"processes\":" + std::to_string(started) +
       ",\"error_reporting\":" + reporting.Json() + "}");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(job);
  return 0;
}

// Environment changes for one run, undone afterwards so that the next line
// of a script starts from the driver's own environment.
class EnvChanges {
 public:
  ~EnvChanges() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      SetEnvironmentVariableA(it->name.c_str(),
                              it->was_set ? it->value.c_str() : nullptr);
  }
  void Set(const std::string& name, const char* value) {
    Saved old = {name, false, std::string()};
    DWORD need = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    if (need > 0) {
      old.value.resize(need);
      DWORD got = GetEnvironmentVariableA(name.c_str(), &old.value[0], need);
      old.value.resize(got);
      old.was_set = true;
    }
    saved_.push_back(old);
    SetEnvironmentVariableA(name.c_str(), value);
  }

 private:
  struct Saved {
    std::string name;
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

bool SetEnvHex(const std::string& assignment, EnvChanges* env) {
  size_t eq = assignment.find('=');
  std::string value;
  if (eq == std::string::npos || eq == 0 ||
      !FromHex(assignment.substr(eq + 1), &value))
    return false;
  env->Set(assignment.substr(0, eq), value.c_str());
  return true;
}

int ParseAndRun(const Args& args, bool measure) {
  RunOptions options;
  options.measure = measure;
  EnvChanges env;
  if (args.size() < 2 || !FromHex(args[1], &options.command_line))
    return Fail("run needs the command line in hex");
  for (size_t i = 2; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    if (flag == "--wide") {
      options.wide = true;
      --i;
      continue;
    }
    if (i + 1 >= args.size()) return Fail("run option without a value");
    const std::string& value = args[i + 1];
    if (flag == "--app") {
      options.app = value;
    } else if (flag == "--cwd") {
      if (!FromHex(value, &options.cwd)) return Fail("bad --cwd hex");
    } else if (flag == "--stdout") {
      if (!FromHex(value, &options.stdout_path)) return Fail("bad --stdout hex");
    } else if (flag == "--stderr") {
      if (!FromHex(value, &options.stderr_path)) return Fail("bad --stderr hex");
    } else if (flag == "--env") {
      if (!SetEnvHex(value, &env)) return Fail("bad --env " + value);
    } else if (flag == "--timeout") {
      unsigned long seconds = std::strtoul(value.c_str(), nullptr, 10);
      if (seconds == 0 || seconds > 3600) return Fail("bad --timeout " + value);
      options.timeout_ms = static_cast<DWORD>(seconds * 1000);
    } else {
      return Fail("unknown run option " + flag);
    }
  }
  return Run(options);
}

// ---------------------------------------------------------------- registry

struct KeyPath {
  HKEY root;
  std::string sub;
};

KeyPath SplitKey(const std::string& key) {
  static const struct {
    const char* prefix;
    HKEY root;
  } roots[] = {{"HKLM\\", HKEY_LOCAL_MACHINE},
               {"HKCU\\", HKEY_CURRENT_USER},
               {"HKCR\\", HKEY_CLASSES_ROOT}};
  for (const auto& r : roots) {
    size_t n = std::strlen(r.prefix);
    if (key.compare(0, n, r.prefix) == 0) return {r.root, key.substr(n)};
  }
  return {HKEY_LOCAL_MACHINE, key};
}

// The view flag of a trailing "--view 32|64", or 0 without one; false for
// anything else after the fixed fields.
bool ViewFlag(const Args& args, size_t fixed, REGSAM* view) {
  *view = 0;
  if (args.size() == fixed) return true;
  if (args.size() != fixed + 2 || args[fixed] != "--view") return false;
  const std::string& bits = args[fixed + 1];
  if (bits == "32") *view = KEY_WOW64_32KEY;
  if (bits == "64") *view = KEY_WOW64_64KEY;
  return *view != 0;
}

// Reads a value back so that the caller sees what the registry now holds.
void ReportValue(HKEY key, const std::string& name) {
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  std::string data(size, '\0');
  if (rc == ERROR_SUCCESS && size > 0)
    rc = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(&data[0]), &size);
  data.resize(rc == ERROR_SUCCESS ? size : 0);
  Emit("{\"report\":\"value\",\"rc\":" + std::to_string(rc) +
       ",\"type\":" + std::to_string(type) + ",\"data\":\"" + ToHex(data) +
       "\"}");
}

int RegSet(const Args& args) {
  std::string data;
  REGSAM view = 0;
  if (args.size() < 5 || !FromHex(args[4], &data) || !ViewFlag(args, 5, &view))
    return Fail("regset <key> <name> <type> <data-hex> [--view 32|64]");
  KeyPath path = SplitKey(args[1]);
  DWORD type = std::strtoul(args[3].c_str(), nullptr, 0);
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(path.root, path.sub.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return Fail("RegCreateKeyExA " + args[1], rc);
  // For string types the system counts one byte more when the data does not
  // end in NUL and the byte after it is NUL; a non-NUL guard byte keeps the
  // stored size exactly the given one.
  std::string buffer = data + 'X';
  rc = RegSetValueExA(key, args[2].c_str(), 0, type,
                      reinterpret_cast<const BYTE*>(buffer.data()),
                      static_cast<DWORD>(data.size()));
  if (rc != ERROR_SUCCESS) {
    RegCloseKey(key);
    return Fail("RegSetValueExA " + args[2], rc);
  }
  ReportValue(key, args[2]);
  RegCloseKey(key);
  return 0;
}

int RegDel(const Args& args) {
  REGSAM view = 0;
  if (args.size() < 2 || !ViewFlag(args, 2, &view))
    return Fail("regdel <key> [--view 32|64]");
  KeyPath path = SplitKey(args[1]);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(path.root, path.sub.c_str(), 0,
                          KEY_ALL_ACCESS | view, &key);
  if (rc == ERROR_SUCCESS) {
    rc = RegDeleteTreeA(key, nullptr);  // what lies below, not the key
    RegCloseKey(key);
  }
  if (rc == ERROR_SUCCESS)
    rc = RegDeleteKeyExA(path.root, path.sub.c_str(), view, 0);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return Fail("regdel " + args[1], rc);
  Emit("{\"report\":\"deleted\",\"key\":" + Quote(args[1]) + "}");
  return 0;
}

// ---------------------------------------------------------------- others

int Idle() {
  char buffer[256];
  DWORD got = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  return 0;
}

int Dispatch(const Args& args);

Args SplitTabs(const std::string& line) {
  Args fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string ReadAll(FILE* file) {
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.append(chunk, got);
  return text;
}

int Script(const Args& args) {
  if (args.size() != 2) return Fail("script <file>");
  FILE* file = _wfopen(Wide(args[1]).c_str(), L"rb");
  if (!file) return Fail("cannot open " + args[1]);
  std::string text = ReadAll(file);
  std::fclose(file);
  int worst = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    int rc = Dispatch(SplitTabs(line));
    if (rc > worst) worst = rc;
  }
  return worst;
}

int Dispatch(const Args& args) {
  if (args.empty()) return Fail("no subcommand");
  const std::string& command = args[0];
  if (command == "run") return ParseAndRun(args, false);
  if (command == "measure") return ParseAndRun(args, true);
  if (command == "regset") return RegSet(args);
  if (command == "regdel") return RegDel(args);
  if (command == "idle") return Idle();
  if (command == "script") return Script(args);
  if (command == "mark" && args.size() == 2) {
    Emit("{\"report\":\"mark\",\"name\":" + Quote(args[1]) + "}");
    return 0;
  }
  return Fail("unknown subcommand " + command);
}

// The arguments as UTF-8, read from the Unicode command line: the ANSI
// arguments would turn letters outside the system's code page into "?".
Args Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  Args args;
  for (int i = 1; wide && i < count; ++i) args.push_back(Utf8(wide[i]));
  if (wide) LocalFree(wide);
  return args;
}

}  // namespace

int main() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return Dispatch(Arguments());
}
