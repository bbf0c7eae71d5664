"""Where the harness runs the programs: a throw-away Wine prefix
(`prefix.Prefix`), or the Windows machine the harness itself runs on
(`windows_machine.WindowsMachine`). Every case, check and report works
through this one interface; the two differ only in these:

- `create()` and `close()` (or `with`): make the place ready and leave it.
  A prefix is made afresh; a Windows machine is checked for the rights the
  suite needs, and is left as it was found.
- `describe()` and `wow64`: what it is, and whether 32-bit programs run
  there under WoW64, with two registry views and a redirected system folder.
- `host_path(win_path)`: where the harness reads and writes a C:\\ path.
- `windows_path(path)`: how a program there names a file of the harness's.
- `command(args)`: the host command that runs a Windows program there.
- `claim(win_path)`: says that the harness is about to write this path.
  The rule is the same on both: a file that is there already is refused
  (on a kept machine it would be the machine's own), so that a case that
  would break it on Windows fails under Wine too. A machine that is kept
  takes what was claimed away again (`_keep_claim`).
- `system_message(code)`: the system's text for an error code, as a
  program's box shows it (line break dropped).
- `relay_trace`: None where Wine's relay trace can be read; otherwise the
  reason why not.
- `kind`: "wine" or "windows", for the few expectations that differ (see
  `case.py`), and `folder_missing_errors`: the error codes that starting a
  program in a folder that does not exist may give there.
- `set_no_debugger()`: a failure that escapes a program starts no debugger,
  as on a machine without one (set by `create()`, and again by the cases
  that register one of their own).

Built on those, and shared: `execute` and `execute_each` (Windows
programs, such as msiexec, reg or cmd, with their exit status and output),
`run` (one that must succeed), and `script` and `setup` (the test driver's
lines). Every Windows program that the harness starts, the programs under
test and the system's tools alike, starts through the driver: suspended,
put into a job of its own that ends with the driver
(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), then resumed, and waited for with
all it started, or ended with them at its limit. The driver itself is the
one host command (`_execute`); on Windows it runs inside a job of the
harness's too (windows_job.py), so that nothing outlives a suite that is
ended.
`deadline` (a `time.monotonic()` value, or None) is the run's own limit:
no script runs beyond it, and none starts after it (`OutOfTime`).
"""

import json
import shutil
import subprocess
import time
from pathlib import Path

from . import driver as D

# What a driver line may take, in seconds, beyond a run's own limit: the
# driver waits up to 5 s for a process that it ended.
_LINE_SECONDS = 10
# A run's limit when its line gives none (the driver's default).
RUN_SECONDS = 10


class MachineError(RuntimeError):
    pass


class OutOfTime(MachineError):
    """The run's own limit is spent: no script starts any more."""


class Machine:
    """What both places share. `work` is a host folder of the harness's own
    (the driver's scripts, exported files); `env` the environment of every
    program started there."""

    relay_trace = None
    kind = None
    folder_missing_errors = (2,)
    deadline = None

    def __init__(self, work, driver, env):
        self.work = Path(work).resolve()
        self.driver = Path(driver).resolve()
        self.env = env

    def __enter__(self):
        self.create()
        return self

    def __exit__(self, *exc):
        self.close()

    def claim(self, win_path):
        """Refuses a file that is there already; hands the path on to be
        taken away at the end."""
        if self.host_path(win_path).is_file():
            raise MachineError(f"{win_path} exists already: the suite would "
                               "overwrite it")
        self._keep_claim(win_path)

    def _keep_claim(self, win_path):
        """Nothing to do where all is thrown away afterwards."""

    def _execute(self, command, timeout):
        """Runs a host command with its output in files, not pipes: the
        services that a first Wine call starts inherit its handles and would
        hold a pipe open long after the call has returned."""
        self.work.mkdir(parents=True, exist_ok=True)
        with open(self.work / "stdout.tmp", "w+b") as out, \
                open(self.work / "stderr.tmp", "w+b") as err:
            code = self._wait(command, out, err, timeout)
        return self._read_output(command, code)

    def _wait(self, command, out, err, timeout):
        """Runs a host command to its end, or ends it at `timeout`
        seconds (subprocess.TimeoutExpired); its exit status."""
        return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err,
                              timeout=timeout).returncode

    def _read_output(self, command, code=None):
        """What the last command wrote (up to where it was ended)."""
        return subprocess.CompletedProcess(
            command, code, (self.work / "stdout.tmp").read_bytes(),
            (self.work / "stderr.tmp").read_bytes())

    @staticmethod
    def _check(result, what):
        if result.returncode != 0:
            raise MachineError(f"{what}: exit {result.returncode}\n"
                               f"{result.stderr.decode(errors='replace')}")
        return result

    def run(self, args, timeout=60):
        """Runs a Windows program (`execute`), which must succeed."""
        return self._check(self.execute(args, timeout),
                           " ".join(map(str, args)))

    def execute(self, args, timeout=60):
        """Runs a Windows program, by its Windows name or path, with its
        arguments (`args`, quoted as the C run-time splits them), through
        the driver and in a job: returns its exit status and what it wrote
        on its standard output and error. One that has not ended, with all
        it started, within `timeout` seconds is ended with them
        (subprocess.TimeoutExpired); one that cannot start is a
        MachineError."""
        return self.execute_each([args], timeout)[0]

    def execute_each(self, commands, timeout=60):
        """`execute` for each of `commands` in turn, each in a job of its
        own and with `timeout` seconds, in one driver run (whose start is
        paid once)."""
        folder = self.work / "programs"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        outputs = [(folder / f"{i}.out", folder / f"{i}.err")
                   for i in range(len(commands))]
        runs = D.split_runs(self.setup([
            D.run(subprocess.list2cmdline(map(str, args)), timeout=timeout,
                  wide=True, stdout=self.windows_path(out),
                  stderr=self.windows_path(err))
            for args, (out, err) in zip(commands, outputs)]))
        if len(runs) != len(commands):
            raise MachineError(f"{len(commands)} programs started, "
                               f"{len(runs)} reported")
        return [self._ended(args, run, out, err, timeout)
                for args, run, (out, err) in zip(commands, runs, outputs)]

    @staticmethod
    def _ended(args, run, out, err, timeout):
        """One program's run as a finished process, from its report."""
        output = [path.read_bytes() if path.exists() else b""
                  for path in (out, err)]
        if run.status is None:
            raise MachineError(f"{args[0]} did not start: error "
                               f"{run.end.get('code')}")
        if run.timed_out:
            raise subprocess.TimeoutExpired(list(map(str, args)), timeout,
                                            *output)
        return subprocess.CompletedProcess(list(map(str, args)), run.status,
                                           *output)

    def script(self, lines):
        """Runs driver commands (lists of fields) in one driver process.
        Returns its reports, parsed, in order, and what it and the programs
        it started wrote on stderr. A driver that has not ended when every
        line's time is up, or at the run's deadline, is ended: its reports
        so far are returned, and a last one, an error, says so."""
        text = "".join("\t".join(map(str, fields)) + "\n" for fields in lines)
        path = self.work / "driver-script.txt"
        path.write_bytes(text.encode("ascii"))
        limit = sum(map(script_seconds, lines)) + 30
        if self.deadline is not None:
            left = int(self.deadline - time.monotonic())
            if left <= 0:
                raise OutOfTime("the run's own time limit is spent")
            limit = min(limit, left)
        command = self.command([self.driver, "script", self.windows_path(path)])
        try:
            result = self._execute(command, limit)
            late = []
        except subprocess.TimeoutExpired:
            result = self._read_output(command)
            late = [{"report": "error", "code": 0,
                     "what": f"the driver did not end within {limit} s"}]
        reports = [json.loads(line) for line in
                   result.stdout.decode("ascii").splitlines()
                   if line.endswith("}")]
        return reports + late, result.stderr.decode("latin-1")

    def setup(self, lines):
        """Runs driver commands that must all succeed."""
        reports, stderr = self.script(lines)
        errors = [r for r in reports if r.get("report") == "error"]
        if errors:
            raise MachineError(f"driver: {errors}\n{stderr}")
        return reports


def script_seconds(fields):
    """The longest a driver line may take: a run its limit (`--timeout`,
    driver.run) and a margin, anything else the margin."""
    if fields[0] not in ("run", "measure"):
        return _LINE_SECONDS
    options = dict(zip(fields[2::2], fields[3::2]))
    return int(options.get("--timeout", RUN_SECONDS)) + _LINE_SECONDS


def machine_for(on_windows, work, driver, keys=(), **wine):
    """The Windows machine the harness runs on, which puts back each of
    `keys` ((driver's key name, view) pairs) at the end; or a Wine prefix
    under `work`, made with the `wine` options of prefix.Prefix."""
    if on_windows:
        # winreg, which it reads the registry with, exists only there.
        from .windows_machine import WindowsMachine
        return WindowsMachine(work, driver, keys)
    from .prefix import Prefix
    return Prefix(work, driver, **wine)
