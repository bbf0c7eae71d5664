#!/usr/bin/python3
"""The parts of the harness that are the same everywhere but are used in
earnest on a Windows machine only: the journal that puts a kept machine
back (restore_journal.py), against a registry held in memory, and several
journals put back the newest first; the claim rule; which cases --only
leaves on a machine without the relay trace; the suite's own time limit; a
run that the system's error reporting joined, which is never a pass; the installer checks' key names
in any case of letters; msiexec waited out while another install runs;
every program that the installer suite starts (msiexec, reg) started by
the driver, in a job, with a Unicode command line that any work folder's
name survives; the layout of the Windows job's structures; and
the Windows workflow's rules, which only a hosted run would otherwise show
broken: every step timed within its job's limit, every failing command
stopping its step, the uploads' paths and conditions, the actions' majors,
the suite's changes put back right after it.
"""

import ctypes
import json
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import yaml

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from velnok_wine import on_path  # noqa: E402
from velnok_wine import installer_suite as I  # noqa: E402
from velnok_wine import restore_journal as J  # noqa: E402
from velnok_wine import suite  # noqa: E402
from velnok_wine import windows_job as W  # noqa: E402
from velnok_wine.case import Outcome  # noqa: E402
from velnok_wine.checks import (Note, Unsettled,  # noqa: E402
                                error_reporting_problems)
from velnok_wine.driver import RunResult  # noqa: E402
from velnok_wine.machine import Machine, MachineError, OutOfTime  # noqa: E402


class MemoryRegistry(J.Registry):
    """Keys by (root, path, view), each {"values": {...}, "made": n}: `made`
    counts how often a key was created, so that a key deleted and made again
    shows. Keys in `refused` cannot be written."""

    def __init__(self):
        self.keys = {}
        self.refused = set()
        self.made = 0

    def _key(self, key):
        return (key[0], key[1].lower(), key[2])

    def add(self, key, **values):
        for end in range(1, key[1].count("\\") + 2):
            part = (key[0], "\\".join(key[1].split("\\")[:end]), key[2])
            if not self.exists(part):
                self.create(part)
        self.keys[self._key(key)]["values"].update(values)

    def exists(self, key):
        return self._key(key) in self.keys

    def values(self, key):
        return dict(self.keys[self._key(key)]["values"])

    def subkeys(self, key):
        root, path, view = self._key(key)
        return [p[len(path) + 1:] for r, p, v in self.keys
                if (r, v) == (root, view) and p.startswith(path + "\\")
                and "\\" not in p[len(path) + 1:]]

    def create(self, key):
        self.made += 1
        self.keys[self._key(key)] = {"values": {}, "made": self.made}

    def _write(self, key):
        if self._key(key) in self.refused:
            raise PermissionError("access denied")
        return self.keys[self._key(key)]["values"]

    def set_value(self, key, name, value):
        self._write(key)[name] = value

    def delete_value(self, key, name):
        del self._write(key)[name]

    def delete_tree(self, key):
        self._write(key)
        root, path, view = self._key(key)
        for k in [k for k in self.keys if (k[0], k[2]) == (root, view)
                  and (k[1] == path or k[1].startswith(path + "\\"))]:
            del self.keys[k]


SYSTEM = ("HKLM", r"Software\Classes\.avi", "64")
PLAYER = ("HKLM", r"Software\Media\Player\Path", "32")
AEDEBUG = ("HKLM", r"Software\AeDebug", "64")


class JournalTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.work = Path(self.folder.name)
        self.registry = MemoryRegistry()
        self.registry.add(SYSTEM, **{"": ("Other.avi", 1),
                                     "Content Type": ("video/avi", 1)})
        self.registry.add((*SYSTEM[:1], SYSTEM[1] + r"\OpenWithProgids",
                           SYSTEM[2]), **{"Other.avi": (b"", 0)})
        self.registry.add(AEDEBUG, Debugger=("drwtsn32 %ld", 1))
        self.registry.add(("HKLM", "Software\\Media", "32"))
        self.journal = J.Journal(self.work)
        self.journal.open_new()
        for key in (SYSTEM, PLAYER):
            self.journal.add(J.key_item(self.registry, *key))
        self.journal.add(J.value_item(self.registry, *AEDEBUG, "Debugger"))
        self.removed = []

    def tearDown(self):
        self.folder.cleanup()

    def run_changes(self):
        r = self.registry
        r.set_value(SYSTEM, "", ("Velnok.Video", 1))
        r.set_value(SYSTEM, "Added", ("x", 1))
        r.delete_value(SYSTEM, "Content Type")
        r.add((*SYSTEM[:1], SYSTEM[1] + r"\ShellNew", SYSTEM[2]),
              Data=("1", 1))
        r.add(PLAYER, **{"": ("C:\\player.exe", 1)})
        r.delete_value(AEDEBUG, "Debugger")

    def put_back(self):
        # As --restore does, from the file alone, after a run that was ended.
        return J.put_back(J.Journal(self.work), self.registry,
                          lambda path: self.removed.append(path) or True)

    def test_a_system_key_is_put_back_value_by_value_never_made_again(self):
        made = self.registry.keys[self.registry._key(SYSTEM)]["made"]
        self.run_changes()
        self.assertEqual(self.put_back(), [])
        self.assertEqual(self.registry.values(SYSTEM),
                         {"": ("Other.avi", 1),
                          "Content Type": ("video/avi", 1)})
        self.assertEqual(self.registry.keys[self.registry._key(SYSTEM)]["made"],
                         made)
        self.assertEqual(self.registry.subkeys(SYSTEM), ["openwithprogids"])

    def test_keys_the_run_made_go_from_the_outermost_missing_one(self):
        self.run_changes()
        self.put_back()
        self.assertFalse(self.registry.exists(("HKLM", r"Software\Media\Player",
                                               "32")))
        self.assertTrue(self.registry.exists(("HKLM", r"Software\Media", "32")))

    def test_a_value_of_the_system_is_put_back(self):
        self.run_changes()
        self.put_back()
        self.assertEqual(self.registry.values(AEDEBUG),
                         {"Debugger": ("drwtsn32 %ld", 1)})

    def test_one_failure_is_listed_and_kept_the_rest_put_back(self):
        self.run_changes()
        self.registry.refused.add(self.registry._key(SYSTEM))
        failures = self.put_back()
        self.assertEqual(len(failures), 1)
        self.assertIn(r"Software\Classes\.avi", failures[0])
        self.assertFalse(self.registry.exists(PLAYER))
        self.assertEqual(self.registry.values(AEDEBUG)["Debugger"][0],
                         "drwtsn32 %ld")
        self.assertEqual([i["path"] for i in J.Journal(self.work).items()],
                         [SYSTEM[1]])
        self.registry.refused.clear()
        self.assertEqual(self.put_back(), [])
        self.assertFalse(self.journal.path.exists())

    def test_claimed_paths_are_removed_and_a_torn_last_line_ignored(self):
        self.journal.add(J.path_item(r"C:\Clips"))
        with open(self.journal.path, "a", encoding="utf-8") as out:
            out.write('{"what": "path", "pa')
        self.assertEqual(self.put_back(), [])
        self.assertEqual(self.removed, [Path(r"C:\Clips")])

    def test_a_new_run_refuses_while_a_journal_is_left(self):
        with self.assertRaisesRegex(J.JournalError, "--restore"):
            J.Journal(self.work).open_new()

    def test_journals_are_put_back_the_newest_first(self):
        # A second run journals what the first left changed; put back in
        # the other order, the first run's change would stay.
        self.registry.delete_value(AEDEBUG, "Debugger")
        later = J.Journal(self.work / "later")
        later.open_new()
        later.add(J.value_item(self.registry, *AEDEBUG, "Debugger"))
        self.registry.set_value(AEDEBUG, "Debugger", ("second run's", 1))
        journals = J.newest_first([J.Journal(self.work), later])
        self.assertEqual([j.path for j in journals],
                         [later.path, self.journal.path])
        for journal in journals:
            self.assertEqual(J.put_back(journal, self.registry,
                                        lambda path: True), [])
        self.assertEqual(self.registry.values(AEDEBUG)["Debugger"][0],
                         "drwtsn32 %ld")

    def test_a_journal_ended_before_its_first_item_is_removed_too(self):
        empty = J.Journal(self.work / "empty")
        empty.open_new()
        self.assertIn(empty.path, [j.path for j in J.newest_first([empty])])
        self.assertEqual(J.put_back(empty, self.registry, lambda p: True), [])
        self.assertFalse(empty.path.exists())


class Folder(Machine):
    """A machine whose C: drive is a host folder."""

    def __init__(self, root):
        super().__init__(root, root / "driver.exe", {})
        self.root = root
        self.kept = []

    def host_path(self, win_path):
        return self.root / win_path.replace("\\", "/").split(":/", 1)[1]

    def _keep_claim(self, win_path):
        self.kept.append(win_path)


class ClaimTest(unittest.TestCase):
    def test_a_file_that_is_there_is_refused_on_every_machine(self):
        with tempfile.TemporaryDirectory() as folder:
            machine = Folder(Path(folder))
            machine.claim(r"C:\player-log.txt")
            (Path(folder) / "player-log.txt").write_text("a run's log")
            with self.assertRaisesRegex(MachineError, "exists already"):
                machine.claim(r"C:\player-log.txt")
            self.assertEqual(machine.kept, [r"C:\player-log.txt"])


class Timed(Folder):
    """A machine whose driver runs take no time: records each one's limit."""

    def __init__(self, root):
        super().__init__(root)
        self.limits = []

    def windows_path(self, path):
        return str(path)

    def command(self, args):
        return list(map(str, args))

    def _execute(self, command, timeout):
        self.limits.append(timeout)
        return subprocess.CompletedProcess(command, 0, b"", b"")


class LimitTest(unittest.TestCase):
    def test_no_driver_runs_past_the_suites_own_limit(self):
        with tempfile.TemporaryDirectory() as folder:
            machine = Timed(Path(folder))
            machine.script([["mark", "a"]])
            machine.deadline = time.monotonic() + 5
            machine.script([["mark", "b"]])
            machine.deadline = time.monotonic() - 1
            with self.assertRaises(OutOfTime):
                machine.script([["mark", "c"]])
        self.assertEqual(len(machine.limits), 2)
        self.assertGreater(machine.limits[0], 5)
        self.assertLessEqual(machine.limits[1], 5)

    def test_the_cases_left_at_the_limit_are_not_run_and_fail(self):
        def results():
            yield "g: first", []
            raise OutOfTime("the run's own time limit is spent")
        given = list(suite.guarded(["g: first", "g: second", "g: third"],
                                   results()))
        self.assertEqual([label for label, _ in given],
                         ["g: first", "g: second", "g: third"])
        self.assertEqual([suite.verdict(p) for _, p in given],
                         ["ok", "FAIL", "FAIL"])
        self.assertIn("not run", given[1][1][0])


class Windows:
    """What the suite reads of a Windows machine before it is made ready."""
    relay_trace = "Wine's relay trace exists only under Wine"
    wow64 = True


class OnlyTest(unittest.TestCase):
    def test_a_pattern_of_relay_cases_only_runs_nothing_on_windows(self):
        _, found = suite.groups(Windows(), None, suite.chooser("relay trace"))
        self.assertEqual(found, [])
        self.assertTrue(suite.not_run_here(Windows(),
                                           suite.chooser("relay trace")))

    def test_a_pattern_of_other_cases_runs_them_on_windows(self):
        table, found = suite.groups(Windows(), None, suite.chooser("^ends:"))
        self.assertEqual(len(found), 1)
        self.assertTrue(table)


class OnPathTest(unittest.TestCase):
    def test_missing_programs_are_one_line_a_package_with_its_command(self):
        # A name no PATH holds, and Wine's three programs as if missing.
        with self.assertRaises(SystemExit) as end:
            on_path.require("velnok-no-such-program", "sh")
        self.assertRegex(str(end.exception.code),
                         r"^velnok_wine: velnok-no-such-program is not on "
                         r"PATH: install it with `sudo apt-get install "
                         r"velnok-no-such-program`[^\n]*$")
        self.assertEqual(on_path.missing_lines(
            ["wine", "wineboot", "wixl"], "x"), [
            "x: wine and wineboot are not on PATH: install them with `sudo "
            "apt-get install wine` (`bash tools/install-deps.sh` installs "
            "all the build needs)",
            "x: wixl is not on PATH: install it with `sudo apt-get install "
            "wixl` (`bash tools/install-deps.sh` installs all the build "
            "needs)"])


def _run(error_reporting, processes=2):
    return RunResult([{"report": "exit", "status": 0, "timed_out": False,
                       "processes": processes,
                       "error_reporting": error_reporting}])


class ErrorReportingTest(unittest.TestCase):
    # (what the driver saw, whether the case expects it, the verdict)
    ROWS = [
        ([], False, "ok"),
        (["WerFault.exe"], False, "UNSETTLED"),
        (["WerFault.exe", "WerFaultSecure.exe"], False, "UNSETTLED"),
        ([], True, "FAIL"),
        (["WerFault.exe"], True, "ok"),
    ]

    def test_a_run_that_error_reporting_joined_is_never_a_pass(self):
        for seen, expected, verdict in self.ROWS:
            with self.subTest(seen=seen, expected=expected):
                problems = error_reporting_problems(
                    Outcome([], 0, error_reporting=expected),
                    _run(seen, 1 if expected else 2))
                self.assertEqual(suite.verdict(problems), verdict)

    def test_what_else_a_joined_run_shows_is_unsettled_and_a_note_is_none(self):
        for problems, verdict in (
                ([Unsettled("seen"), "extra box"], "UNSETTLED"),
                (["extra box"], "FAIL"),
                ([Note("showed no box")], "ok")):
            with self.subTest(problems=problems):
                self.assertEqual(suite.verdict(problems), verdict)


class InstallerChecksTest(unittest.TestCase):
    def test_key_names_are_matched_in_any_case_of_letters(self):
        # Windows exports a key as it was made: SOFTWARE, not Software.
        key, name, data = I.installed_keys(r"C:\Program Files\Velnok")[0]
        spelt = key.replace("Software", "SOFTWARE").replace("Classes",
                                                            "CLASSES")
        self.assertNotEqual(spelt, key)
        registry = {spelt: {name: data}}
        self.assertEqual(I.key_values(registry, key), {name: data})
        self.assertTrue(I.below(spelt, key.rsplit("\\", 1)[0]))

    def test_msiexec_is_waited_out_while_another_install_runs(self):
        I.RETRY_SECONDS = 0
        for statuses, want in (([1618, 1618, 0], 0), ([3010], 3010),
                               ([1603], 1603)):
            with self.subTest(statuses=statuses):
                left = list(statuses)
                self.assertEqual(I.msiexec_status(lambda limit: left.pop(0),
                                                  limit=60), want)
                self.assertEqual(left, [])
        self.assertEqual(I.msiexec_status(lambda limit: 1618, limit=0), 1618)
        self.assertEqual(I.SUCCESS_STATUSES, (0, 3010, 1641))


class Driven(Folder):
    """A machine whose work folder is named in Greek, as a user's temporary
    folder may be, and whose driver is a stand-in: it records each host
    command and each script's lines, and answers every run as ended with
    status 0. A `reg export` writes the user's Shell Folders (the user named
    in Greek too), a `reg query` lists one key."""

    wow64 = False
    PROFILE = "C:\\users\\Χρήστης\\AppData\\Local"

    def __init__(self, root):
        super().__init__(root / "work Χρήστης")
        self.commands, self.runs = [], []

    @staticmethod
    def windows_path(path):
        return "Z:" + str(path).replace("/", "\\")

    @staticmethod
    def host(win_path):
        return Path(win_path[2:].replace("\\", "/"))

    def command(self, args):
        return ["wine", *map(str, args)]

    def _execute(self, command, timeout):
        self.commands.append(command)
        script = (self.work / "driver-script.txt").read_text(encoding="ascii")
        reports = [self._answer(line.split("\t"))
                   for line in script.splitlines()]
        return subprocess.CompletedProcess(
            command, 0, "".join(json.dumps(r) + "\n"
                                for r in reports).encode(), b"")

    def _answer(self, fields):
        """Records a run: its options, and its command line as text."""
        flags = [f for f in fields[2:] if f == "--wide"]
        options = dict(zip(*[iter(f for f in fields[2:] if f != "--wide")] * 2))
        line = bytes.fromhex(fields[1]).decode("utf-8" if flags else "cp1252")
        self.runs.append((fields[0], flags, options, line))
        words = re.findall(r'"([^"]*)"|(\S+)', line)
        words = [quoted or bare for quoted, bare in words]
        if words[:2] == ["reg", "export"]:
            self.host(words[3]).write_text(
                f'Windows Registry Editor Version 5.00\r\n\r\n[{words[2]}]\r\n'
                f'"Local AppData"="{self.PROFILE.replace(chr(92), chr(92) * 2)}"'
                '\r\n', encoding="utf-16")
        elif words[:2] == ["reg", "query"]:
            out = bytes.fromhex(options["--stdout"]).decode("utf-8")
            self.host(out).write_bytes(f"\r\n{words[2]}\\Velnok\r\n".encode())
        return {"report": "exit", "status": 0, "timed_out": False,
                "processes": 1, "error_reporting": []}


class JobRuleTest(unittest.TestCase):
    # What one install may take on a cold runner, at the least.
    COLD = 120
    # (what the installer suite does, how, the least limit its runs need)
    ROWS = [
        ("an install", lambda i, package: i.msiexec("/i", package), COLD),
        ("the uninstalls after a failed step", lambda i, package:
         I.uninstall_all(i.machine, {"new": package}), COLD),
        ("an export of keys", lambda i, package: i.export(
            [I.CLASSES, I.USER_UNINSTALL], ["/reg:64"]), 1),
        ("the keys below Software", lambda i, package:
         i.subkeys(I.SOFTWARE, []), 1),
        ("the profile's folder", lambda i, package:
         i.profile_folder("Local AppData"), 1),
    ]

    def test_every_program_starts_by_the_driver_in_a_job_by_unicode(self):
        for what, action, least in self.ROWS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                machine = Driven(Path(folder))
                inspector = I.Inspector(machine)
                machine.commands.clear()
                machine.runs.clear()
                package = machine.work / "Velnok-1.3.0-x86.msi"
                action(inspector, package)
                self.assertTrue(machine.runs)
                for command in machine.commands:
                    self.assertEqual(command[1:3],
                                     [str(machine.driver), "script"])
                for kind, flags, options, line in machine.runs:
                    self.assertEqual((kind, flags), ("run", ["--wide"]), line)
                    self.assertGreaterEqual(int(options["--timeout"]), least)
                    if "Z:" in line:
                        self.assertIn("work Χρήστης", line)
                    self.assertIn("--stdout", options)

    def test_the_profiles_folder_is_read_in_any_script(self):
        with tempfile.TemporaryDirectory() as folder:
            inspector = I.Inspector(Driven(Path(folder)))
        self.assertEqual(inspector.user_dir,
                         Driven.PROFILE + "\\Programs\\Velnok")


@unittest.skipUnless(ctypes.sizeof(ctypes.c_void_p) == 8,
                     "the sizes below are those of a 64-bit process")
class WindowsJobTest(unittest.TestCase):
    # (structure, its size in a 64-bit process, a field and its offset), as
    # Windows' headers lay them out: a wrong layout makes the system refuse
    # the job's limits (ERROR_BAD_LENGTH) on the first hosted run.
    ROWS = [
        (W.BasicLimits, 64, "LimitFlags", 16),
        (W.IoCounters, 48, "OtherTransferCount", 40),
        (W.ExtendedLimits, 144, "ProcessMemoryLimit", 112),
        (W.Accounting, 48, "ActiveProcesses", 40),
    ]

    def test_the_jobs_structures_are_laid_out_as_windows_lays_them(self):
        for structure, size, field, offset in self.ROWS:
            with self.subTest(structure.__doc__):
                self.assertEqual(ctypes.sizeof(structure), size)
                self.assertEqual(getattr(structure, field).offset, offset)


WORKFLOW = Path(__file__).resolve().parents[3] / ".github" / "workflows" \
    / "windows.yml"
# The oldest major of each action that the workflow may use.
MAJORS = {"actions/checkout": 5, "actions/setup-python": 6,
          "actions/upload-artifact": 5, "actions/download-artifact": 5}
STOP_AT_FAILURE = ("$ErrorActionPreference = 'Stop'",
                   "$PSNativeCommandUseErrorActionPreference = $true")


class WorkflowTest(unittest.TestCase):
    def setUp(self):
        self.jobs = yaml.safe_load(WORKFLOW.read_text(encoding="utf-8"))["jobs"]

    def steps(self):
        return [(name, step) for name, job in self.jobs.items()
                for step in job["steps"]]

    def test_every_step_is_timed_within_its_jobs_limit(self):
        for name, job in self.jobs.items():
            with self.subTest(job=name):
                limits = [step.get("timeout-minutes") for step in job["steps"]]
                self.assertNotIn(None, limits)
                self.assertGreaterEqual(job["timeout-minutes"],
                                        sum(limits) + 10)

    def test_the_actions_are_of_their_current_majors(self):
        for job, step in self.steps():
            if "uses" in step:
                action, major = re.fullmatch(r"([\w/-]+)@v(\d+)",
                                             step["uses"]).groups()
                with self.subTest(job=job, action=action):
                    self.assertGreaterEqual(int(major), MAJORS[action])

    def test_a_failing_command_stops_its_windows_step(self):
        job = self.jobs["windows"]
        self.assertEqual(job["defaults"]["run"]["shell"], "pwsh")
        for step in job["steps"]:
            if "run" in step:
                with self.subTest(step=step["name"]):
                    for line in STOP_AT_FAILURE:
                        self.assertIn(line, step["run"])

    def test_logs_are_uploaded_however_the_job_ends_from_the_workspace(self):
        for job, step in self.steps():
            uses = step.get("uses", "")
            if uses.startswith("actions/upload-artifact") and \
                    step["with"]["name"] != "dist":
                with self.subTest(job=job, name=step["with"]["name"]):
                    self.assertEqual(step.get("if"), "always()")
                    for path in step["with"]["path"].split():
                        self.assertNotRegex(path.lstrip("!"),
                                            r"^(/|[A-Za-z]:|\$\{\{)")

    def test_each_suites_changes_are_put_back_right_after_it(self):
        runs = [step for step in self.jobs["windows"]["steps"]
                if "run" in step]
        for i, step in enumerate(runs):
            suite = re.search(r"-m (velnok_wine\.\w+) --on-windows", step["run"])
            if suite:
                with self.subTest(suite=suite.group(1)):
                    after = runs[i + 1]
                    self.assertIn(f"-m {suite.group(1)} --restore",
                                  after["run"])
                    self.assertEqual(after.get("if"), "always()")

    def test_the_workspace_and_its_git_folder_are_marked_safe(self):
        marked = [step["run"] for _, step in self.steps()
                  if "safe.directory" in step.get("run", "")]
        self.assertEqual(len(marked), 1)
        for folder in ('"$GITHUB_WORKSPACE"', '"$GITHUB_WORKSPACE/.git"'):
            self.assertIn(f"safe.directory {folder}", marked[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
