# The commands of the project. `make check` is the test command; `make` builds
# the two programs. Every target installs what it needs first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# The Wine harness is the Python package velnok_wine in tests/wine: whatever
# uses it (the suite, the demo, the bench, the screenshots) runs with it on
# the path, and writes no bytecode into the source tree.
# The interpreter is the one the Windows build found (cmake/python.cmake),
# read from its cache when a recipe runs: each target that uses it builds
# win32 first.
PYTHON = $(shell sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' build/win32/CMakeCache.txt 2>/dev/null)
HARNESS_PYTHON = PYTHONPATH=$(CURDIR)/tests/wine PYTHONDONTWRITEBYTECODE=1 $(PYTHON)

.PHONY: all help deps history host win32 check check-host check-win32 static-checks demo msi dist test-kit bench report-sizes disk-usage own-code fuzz screenshots clean

all: win32

# Each target with one line, the README's two commands first; `make help`
# prints them. A line "## text" right above a target is its line here.
help:
	@echo "Targets (each installs what it needs first):"
	@awk '/^## /{text=substr($$0,4); next} /^[a-z0-9-]+:/ && text {split($$0,t,":"); \
	  line=sprintf("  make %-13s %s", t[1], text); \
	  if (t[1]=="demo" || t[1]=="check") first[t[1]]=line; else rest=rest line "\n"} {text=""} \
	  END {print first["demo"]; print first["check"]; printf "%s", rest}' $(firstword $(MAKEFILE_LIST))

# A target that does not exist: say where the list is.
.DEFAULT:
	@echo "make: there is no target '$@': \`make help\` lists them" >&2
	@exit 2

# What every target needs: Debian's packages, then each program it runs
# found on PATH (one line for each that is not, and the command that
# installs it).
## install what the build and the tests need (Debian's packages)
deps:
	@bash tools/install-deps.sh
	@bash tools/check_tools.sh

# The installer's tests and the release build release 1.2.1's package from
# the history: a shallow clone is told so before anything else is done.
history:
	@bash tools/check_tools.sh --history

## build the host's unit tests (build/host)
host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

## build the two programs and the Windows tests (build/win32; `make` alone does)
win32: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

## run the host's unit tests
check-host: host
	ctest --preset host -j $(JOBS)

# The Wine suite runs in a 32-bit and a 64-bit prefix at the same time.
# The report's figures, which the tests hold to the build, include the
# own-code tables: their line-table build is made first.
## run the Windows build's suites: PE checks, installer tests, Wine suite
check-win32: win32
	$(PYTHON) bench/own_code.py --build >/dev/null
	ctest --preset win32 -j $(JOBS)

## run clang-tidy and cppcheck over the project's code
static-checks: host
	bash tools/static_checks.sh

# All the tests: one line per suite and a summary, each step's output in
# build/logs/check/; VERBOSE=1 shows all of it as it runs.
ifneq ($(VERBOSE),1)
## run every test: one line per suite and a summary (VERBOSE=1: all output)
check: history deps
	@JOBS=$(JOBS) bash tools/check.sh
else
check: history check-host check-win32 static-checks
endif

# The fuzz targets, each for a bounded time (seconds).
FUZZ_SECONDS ?= 60
## build the fuzz targets and run each for FUZZ_SECONDS (60)
fuzz: deps
	bash tools/fuzz.sh $(FUZZ_SECONDS)

# The main job: both programs built and run under Wine as a user would.
## build both programs and show them working under Wine
demo: win32
	$(HARNESS_PYTHON) -m velnok_wine.demo

# The benchmark: size, launch latency, host cost and memory against two
# floors, a minimal launcher and the same with the job's one registry read,
# written to bench/REPORT.md and printed, and the README's measured figures
# made again from it. Not part of `make check`; about four minutes (the
# report gives the latest run's time). Launch times under Wine swing by a hundred
# milliseconds from run to run: each launcher runs BENCH_RUNS times in all,
# in 8 interleaved batches, and each ratio is the median of the batches'
# ratios.
BENCH_RUNS ?= 400
## measure size, latency, host cost and memory: bench/REPORT.md and the README's figures
bench: win32
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	$(HARNESS_PYTHON) bench/run.py --runs $(BENCH_RUNS)

# Only the figures that are the same from every build (sizes, sections,
# components, own code), made again in bench/REPORT.md and the README from
# the build in a few seconds, with no timed run: what a change to the
# programs' code needs for `make check` to pass. The timings stay the last
# bench's.
## remake the report's and README's size figures from the build (seconds)
report-sizes: win32
	$(HARNESS_PYTHON) bench/run.py --sizes

# The disk that each part of build/ takes, measured and written into the
# contributors' page (its table) and the README (its total). Run it after
# the targets whose parts it lists; a part not made counts as nothing.
## measure what build/ takes and rewrite CONTRIBUTING.md's disk table
disk-usage:
	python3 tools/disk_usage.py

# Velnok.exe's own code by function and by source unit, as the bench report
# gives it: read from a build with line tables (the own-code preset) whose
# .text is the shipped program's, and printed. A few seconds.
## print Velnok.exe's own code by function and by source unit
own-code: win32
	$(PYTHON) bench/own_code.py --build

# Pictures of the three boxes for the README, taken under a virtual X server.
## retake the pictures of the three boxes (docs/screenshots/)
screenshots: win32
	@bash tools/install-screenshot-deps.sh
	$(HARNESS_PYTHON) tools/screenshots.py

# The programs, from the one list of them: their file names, the main one
# first, as its reader gives them (any Python 3 will do: it needs nothing
# beyond the standard library).
PROGRAMS := $(shell python3 variants/variant_list.py)

# The Windows Installer packages of the programs just built, one for 32-bit
# and one for 64-bit Windows, Velnok-<version>-x86.msi and -x64.msi, and the
# per-user one, -user.msi, into build/packages/; the same bytes from every
# build of a commit.
MSI_WORK = build/msi
MSI_BUILD = $(PYTHON) installer/build_msi.py --icon build/win32/resources/mainicon.ico --work $(MSI_WORK)
## build the installer packages into build/packages/
msi: win32
	$(MSI_BUILD) --programs build/win32 --out build/packages

# The test kit, with which the end-to-end suite and the installer's suite run
# on a Windows machine (tools/test_kit.py): the programs as built, the test
# tools, the harness, and the installer suite's packages, built with wixl
# (one of them, release 1.2.1's, from the history: a full clone).
TEST_KIT = $(HARNESS_PYTHON) tools/test_kit.py --build build/win32 --out
## write the Windows test kit, build/velnok-test-kit.zip (a full clone)
test-kit: history win32
	$(TEST_KIT) build/velnok-test-kit.zip

# The release in dist/ (DIST): the programs, the three packages, the users'
# README, the licence, the test kit, the winget manifests and the checksums
# of all of them. It is made in a staging folder (DIST_STAGE) and moved into
# place only when every step has succeeded, so that a failure leaves dist/
# as it was; anything put into the staging folder ships and gets its
# checksum.
# With SIGN_PFX (a PKCS#12 certificate) and SIGN_PASS_FILE (a file holding
# its password), the programs are signed before they go into the packages,
# and then the packages; without them nothing is signed. SIGN_TIMESTAMP_URL,
# an RFC 3161 time-stamping authority, timestamps each signature, so that
# it stays valid after the certificate expires.
ifneq ($(SIGN_PFX)$(SIGN_PASS_FILE),)
ifeq ($(and $(SIGN_PFX),$(SIGN_PASS_FILE)),)
$(error Signing needs both SIGN_PFX (the certificate) and SIGN_PASS_FILE (its password's file))
endif
SIGN = SIGN_TIMESTAMP_URL="$(SIGN_TIMESTAMP_URL)" bash tools/sign.sh "$(SIGN_PFX)" "$(SIGN_PASS_FILE)"
else
ifneq ($(SIGN_TIMESTAMP_URL),)
$(error SIGN_TIMESTAMP_URL timestamps signatures: it needs SIGN_PFX and SIGN_PASS_FILE too)
endif
SIGN = @:
endif
# RELEASE_URL, the https address the release's files are published at,
# gives the winget manifests (dist/winget/) their download addresses; they
# are read from the packages as shipped (installer/winget_manifest.py).
ifneq ($(RELEASE_URL),)
WINGET = $(PYTHON) installer/winget_manifest.py --url "$(RELEASE_URL)" --out $(DIST_STAGE)/winget $(DIST_STAGE)/Velnok-*.msi
else
WINGET = @echo "make dist: no winget manifests written: RELEASE_URL, the https address the release is published at, is not set"
endif
DIST = dist
DIST_STAGE = build/dist-stage
## make the release in dist/ (a full clone; SIGN_PFX, SIGN_PASS_FILE, RELEASE_URL)
dist: history win32
	rm -rf $(DIST_STAGE) && mkdir -p $(DIST_STAGE)
	cp $(addprefix build/win32/,$(PROGRAMS)) $(DIST_STAGE)/
	cp installer/README.txt $(DIST_STAGE)/README.txt
	cp LICENSE $(DIST_STAGE)/LICENSE
	$(SIGN) $(addprefix $(DIST_STAGE)/,$(PROGRAMS))
	$(MSI_BUILD) --programs $(DIST_STAGE) --out $(DIST_STAGE)
	$(SIGN) $(DIST_STAGE)/Velnok-*.msi
	$(WINGET)
	$(TEST_KIT) $(DIST_STAGE)/velnok-test-kit.zip
	cd $(DIST_STAGE) && sha256sum $$(find * -type f | LC_ALL=C sort) > SHA256SUMS
	rm -rf $(DIST) && mv $(DIST_STAGE) $(DIST)
	@cat $(DIST)/SHA256SUMS

## remove build/ and dist/
clean:
	rm -rf build dist
