"""Where the Windows build puts the programs and the test tools, and what
they are called in the test kit that `make dist` ships beside the packages
(tools/test_kit.py), where they lie beside the programs: the one place that
knows them. The demo, the screenshots, the bench and the suite find them
here."""

from pathlib import Path

from .constants import PROGRAMS

_PACKAGE = Path(__file__).resolve().parent
# The repository, when the package is its tests/wine/velnok_wine; None
# when the package stands alone, as in the test kit, which may be unpacked
# anywhere (at a drive's root too).
ROOT = (_PACKAGE.parents[2] if (_PACKAGE.parent.name, _PACKAGE.parent.parent
                                .name) == ("wine", "tests") else None)
# The folder of the Windows build (the "win32" preset).
BUILD = ROOT / "build" / "win32" if ROOT else None

# Each test tool by its short name: where it lies below the build folder.
TOOLS = {
    "driver": "tests/wine/velnok_test_driver.exe",
    "player": "tests/wine/velnok_stand_in_player.exe",
    "player64": "tests/wine/velnok_stand_in_player64.exe",
    "probe": "tests/faults/velnok_fault_probe.exe",
    "debugger": "tests/wine/velnok_stand_in_debugger.exe",
    "planted": "tests/wine/velnok_planted_library.dll",
}
# The programs' icon, below the build folder; the installer's suite compares
# the packages' with it.
ICON = "resources/mainicon.ico"
# What else the kit holds for the installer's suite, by its name there: the
# icon, the packages (installer_packages.py) and the users' README, whose
# silent-use block the suite runs.
KIT_ICON = Path(ICON).name
KIT_PACKAGES = "installer-packages"
KIT_README = "README.txt"
# The bench's floor, a minimal launcher: never in the kit.
FLOOR = BUILD / "bench/win32/velnok_minimal_launcher.exe" if BUILD else None


def built(tool, build=BUILD):
    """A test tool (a name of TOOLS) as the build leaves it."""
    return Path(build) / TOOLS[tool]


def beside(tool, folder):
    """A test tool as the kit holds it: in the programs' folder."""
    return Path(folder) / Path(TOOLS[tool]).name


def icon(build=BUILD):
    return Path(build) / ICON


def programs(build=BUILD):
    """The built programs, Velnok.exe and Velnokw.exe."""
    return [Path(build) / f"{program}.exe" for program in PROGRAMS]
