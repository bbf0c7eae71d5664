"""Each way a run can end, for both programs."""

from ..case import (CLIP_ARG, QUOTED_CLIP, Case, app_paths, not_found,
                    played_file, start_failed, usage, wrong_type)
from ..constants import (ERROR_REPORTING_PLAYER, MISSING_PLAYER, REG_DWORD,
                         REG_SZ, WINDOWS_LOAD_ORDER)
from ..driver import ansi, sz

# A value of the wrong type: reading it ends in the failure report.
WRONG_TYPE = (app_paths(REG_DWORD, b"\1\0\0\0"),)


def _ends(program):
    return [
        # The wrong type is registered: the usage box also shows that the
        # registry is left alone without an argument.
        Case("ends", f"{program}: no argument", b"", usage(program),
             program, registry=WRONG_TYPE),
        Case("ends", f"{program}: player not registered", QUOTED_CLIP,
             not_found(), program, registry=()),
        Case("ends", f"{program}: player started", QUOTED_CLIP,
             played_file(CLIP_ARG, program), program),
        Case("ends", f"{program}: wrong value type", QUOTED_CLIP,
             wrong_type(b"''"), program, registry=WRONG_TYPE),
        Case("ends", f"{program}: player cannot be started", QUOTED_CLIP,
             start_failed(), program,
             registry=(app_paths(REG_SZ, sz(MISSING_PLAYER)),)),
    ]


def _with_windows_load_order(case):
    """The same run with the libraries beside the program looked up before
    the system's own, as Windows looks them up: no planted library is
    loaded all the same (every case checks it)."""
    return Case(case.group, f"{case.name}, Windows' load order", case.tail,
                case.expect, case.program, case.registry,
                env={**case.env, **WINDOWS_LOAD_ORDER})


CASES = _ends("Velnok") + _ends("Velnokw")
# Each end that shows a box: usage, not found, the report, a failed start.
CASES += [_with_windows_load_order(case) for case in CASES[:5]
          if case.expect.boxes]
CASES += [
    # The harness's own check: a process named as the system's error
    # reporting's (the stand-in player, so named, staying a moment to be
    # seen) is seen by the driver and not counted among those the program
    # started. On Windows, a real one in any other case leaves that case
    # unsettled.
    Case("ends", "a process named WerFault.exe is seen, and not counted",
         QUOTED_CLIP, played_file(CLIP_ARG, player=ansi(ERROR_REPORTING_PLAYER),
                                  error_reporting=True),
         registry=(app_paths(REG_SZ, sz(ERROR_REPORTING_PLAYER)),),
         env={"VELNOK_PLAYER_STAY": "300"}),
]
