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
- `claim(win_path)`: says that the harness is about to write this path, so
  that a machine that is kept can take it away again.
- `system_message(code)`: the system's text for an error code, as a
  program's box shows it (line break dropped).
- `relay_trace`: None where Wine's relay trace can be read; otherwise the
  reason why not.
- `set_no_debugger()`: a failure that escapes a program starts no debugger,
  as on a machine without one (set by `create()`, and again by the cases
  that register one of their own).

Built on those, and shared: `run` (a Windows program that must succeed),
`start` (one that is left running), and `script` and `setup` (the test
driver's lines).
"""

import json
import subprocess
from pathlib import Path


class MachineError(RuntimeError):
    pass


class Machine:
    """What both places share. `work` is a host folder of the harness's own
    (the driver's scripts, exported files); `env` the environment of every
    program started there."""

    relay_trace = None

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
        """Nothing to do where all is thrown away afterwards."""

    def _execute(self, command, timeout):
        """Runs a host command with its output in files, not pipes: the
        services that a first Wine call starts inherit its handles and would
        hold a pipe open long after the call has returned."""
        self.work.mkdir(parents=True, exist_ok=True)
        with open(self.work / "stdout.tmp", "w+b") as out, \
                open(self.work / "stderr.tmp", "w+b") as err:
            code = subprocess.run(command, env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, code, out.read(),
                                               err.read())

    @staticmethod
    def _check(result, what):
        if result.returncode != 0:
            raise MachineError(f"{what}: exit {result.returncode}\n"
                               f"{result.stderr.decode(errors='replace')}")
        return result

    def run(self, args, timeout=60):
        """Runs a Windows program (by its Windows name or host path), which
        must succeed."""
        result = self._execute(self.command(args), timeout)
        return self._check(result, " ".join(map(str, args)))

    def start(self, args):
        """Starts a Windows program and leaves it running."""
        return subprocess.Popen(self.command(args), env=self.env,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def script(self, lines, timeout=150):
        """Runs driver commands (lists of fields) in one driver process.
        Returns its reports, parsed, in order, and what it and the programs
        it started wrote on stderr."""
        text = "".join("\t".join(map(str, fields)) + "\n" for fields in lines)
        path = self.work / "driver-script.txt"
        path.write_bytes(text.encode("ascii"))
        result = self._execute(
            self.command([self.driver, "script", self.windows_path(path)]),
            timeout)
        reports = [json.loads(line) for line in
                   result.stdout.decode("ascii").splitlines() if line]
        return reports, result.stderr.decode("latin-1")

    def setup(self, lines):
        """Runs driver commands that must all succeed."""
        reports, stderr = self.script(lines)
        errors = [r for r in reports if r.get("report") == "error"]
        if errors:
            raise MachineError(f"driver: {errors}\n{stderr}")
        return reports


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
