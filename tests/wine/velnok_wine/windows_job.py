"""The harness's own job on Windows (windows_machine.py): the one host
command that it runs there, the test driver, runs inside a job of its own,
so that nothing the driver started outlives a driver that was ended at its
limit, or a suite that was.

The command is started suspended (CREATE_SUSPENDED), put into a job whose
processes end when its last handle closes
(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), and only then resumed: with the
process's own call (NtResumeProcess), as subprocess keeps no handle of its
first thread. It is waited for with every process of the job; at the limit,
or when the wait is broken off (Ctrl-C), the whole job is ended. The job's
handle is not inheritable: the harness alone holds it, and when the
harness ends, however it ends, the system closes it and ends them all.
(The driver puts each program that it starts into a job of its own in the
same way: a job inside this one, which Windows 8 and later allow.)

The structures are laid out with fields of fixed width, as Windows lays
them out for a process of the interpreter's width, so that their sizes can
be checked on any host (host/harness_test.py). The calls exist on Windows
only: written for Windows, never run by this project's own checks.
"""

import ctypes
import subprocess
import time

CREATE_SUSPENDED = 0x00000004
JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x00002000
JOB_OBJECT_BASIC_ACCOUNTING_INFORMATION = 1
JOB_OBJECT_EXTENDED_LIMIT_INFORMATION = 9
# What the job's own handle on the started process needs: to put it into
# the job, to resume it, and for the system to end it with the job.
PROCESS_ACCESS = 0x0100 | 0x0800 | 0x0001  # SET_QUOTA, SUSPEND_RESUME, TERMINATE
# The exit status of the processes of a job ended at its limit: the
# driver's own for a program that it ended (STILL_ACTIVE).
ENDED_STATUS = 259
# How often the job is looked at once the command itself has ended.
POLL_SECONDS = 0.05

DWORD = ctypes.c_uint32
LARGE_INTEGER = ctypes.c_int64
SIZE_T = ctypes.c_size_t  # and ULONG_PTR: the width of a pointer


class BasicLimits(ctypes.Structure):
    """JOBOBJECT_BASIC_LIMIT_INFORMATION"""
    _fields_ = [("PerProcessUserTimeLimit", LARGE_INTEGER),
                ("PerJobUserTimeLimit", LARGE_INTEGER),
                ("LimitFlags", DWORD),
                ("MinimumWorkingSetSize", SIZE_T),
                ("MaximumWorkingSetSize", SIZE_T),
                ("ActiveProcessLimit", DWORD),
                ("Affinity", SIZE_T),
                ("PriorityClass", DWORD),
                ("SchedulingClass", DWORD)]


class IoCounters(ctypes.Structure):
    """IO_COUNTERS"""
    _fields_ = [(name, ctypes.c_uint64) for name in (
        "ReadOperationCount", "WriteOperationCount", "OtherOperationCount",
        "ReadTransferCount", "WriteTransferCount", "OtherTransferCount")]


class ExtendedLimits(ctypes.Structure):
    """JOBOBJECT_EXTENDED_LIMIT_INFORMATION"""
    _fields_ = [("BasicLimitInformation", BasicLimits),
                ("IoInfo", IoCounters),
                ("ProcessMemoryLimit", SIZE_T),
                ("JobMemoryLimit", SIZE_T),
                ("PeakProcessMemoryUsed", SIZE_T),
                ("PeakJobMemoryUsed", SIZE_T)]


class Accounting(ctypes.Structure):
    """JOBOBJECT_BASIC_ACCOUNTING_INFORMATION"""
    _fields_ = [("TotalUserTime", LARGE_INTEGER),
                ("TotalKernelTime", LARGE_INTEGER),
                ("ThisPeriodTotalUserTime", LARGE_INTEGER),
                ("ThisPeriodTotalKernelTime", LARGE_INTEGER),
                ("TotalPageFaultCount", DWORD),
                ("TotalProcesses", DWORD),
                ("ActiveProcesses", DWORD),
                ("TotalTerminatedProcesses", DWORD)]


def _calls():
    """kernel32's and ntdll's calls, typed (instances of their own, so that
    other users of ctypes.windll are not changed)."""
    handle, boolean, pointer = ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    ntdll = ctypes.WinDLL("ntdll")
    for name, restype, argtypes in (
            ("CreateJobObjectW", handle, (pointer, ctypes.c_wchar_p)),
            ("SetInformationJobObject", boolean,
             (handle, ctypes.c_int, pointer, DWORD)),
            ("QueryInformationJobObject", boolean,
             (handle, ctypes.c_int, pointer, DWORD, pointer)),
            ("AssignProcessToJobObject", boolean, (handle, handle)),
            ("TerminateJobObject", boolean, (handle, ctypes.c_uint)),
            ("OpenProcess", handle, (DWORD, boolean, DWORD)),
            ("CloseHandle", boolean, (handle,))):
        function = getattr(kernel32, name)
        function.restype, function.argtypes = restype, argtypes
    ntdll.NtResumeProcess.restype = ctypes.c_long
    ntdll.NtResumeProcess.argtypes = (handle,)
    return kernel32, ntdll


def _failed(what):
    return ctypes.WinError(ctypes.get_last_error(), f"{what} failed")


class Job:
    """A job whose processes end when its handle closes (`close`)."""

    def __init__(self):
        self._kernel32, self._ntdll = _calls()
        self.handle = self._kernel32.CreateJobObjectW(None, None)
        if not self.handle:
            raise _failed("CreateJobObjectW")
        limits = ExtendedLimits()
        limits.BasicLimitInformation.LimitFlags = \
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
        if not self._kernel32.SetInformationJobObject(
                self.handle, JOB_OBJECT_EXTENDED_LIMIT_INFORMATION,
                ctypes.byref(limits), ctypes.sizeof(limits)):
            error = _failed("SetInformationJobObject")
            self.close()
            raise error

    def admit(self, pid):
        """Puts the suspended process `pid` into the job, then resumes it."""
        process = self._kernel32.OpenProcess(PROCESS_ACCESS, False, pid)
        if not process:
            raise _failed("OpenProcess")
        try:
            if not self._kernel32.AssignProcessToJobObject(self.handle,
                                                           process):
                raise _failed("AssignProcessToJobObject")
            status = self._ntdll.NtResumeProcess(process)
            if status != 0:
                raise OSError(f"NtResumeProcess failed: status "
                              f"{status & 0xFFFFFFFF:#010x}")
        finally:
            self._kernel32.CloseHandle(process)

    def active(self):
        """How many processes of the job are still running."""
        info = Accounting()
        if not self._kernel32.QueryInformationJobObject(
                self.handle, JOB_OBJECT_BASIC_ACCOUNTING_INFORMATION,
                ctypes.byref(info), ctypes.sizeof(info), None):
            raise _failed("QueryInformationJobObject")
        return info.ActiveProcesses

    def end(self):
        self._kernel32.TerminateJobObject(self.handle, ENDED_STATUS)

    def close(self):
        if self.handle:
            self._kernel32.CloseHandle(self.handle)
            self.handle = None


def run(command, timeout, **popen):
    """Runs `command` (with subprocess.Popen's `popen` arguments) in a job
    of its own: its exit status, once it and everything it started have
    ended. At `timeout` seconds all of them are ended
    (subprocess.TimeoutExpired)."""
    deadline = time.monotonic() + timeout
    job = Job()
    try:
        process = subprocess.Popen(command, creationflags=CREATE_SUSPENDED,
                                   **popen)
        try:
            job.admit(process.pid)
        except OSError:
            # Never let it run outside the job: ended before it starts.
            process.kill()
            process.wait()
            raise
        try:
            status = process.wait(max(0.0, deadline - time.monotonic()))
            while job.active() and time.monotonic() < deadline:
                time.sleep(POLL_SECONDS)
            if job.active():
                raise subprocess.TimeoutExpired(command, timeout)
            return status
        except BaseException:  # the limit, or Ctrl-C: the job ends too
            job.end()
            process.wait()
            raise
    finally:
        job.close()
