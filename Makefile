# The commands of the project. `make check` is the test command; `make` builds
# the two programs. Every target installs what it needs first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# The Wine harness is the Python package velnok_wine in tests/wine: whatever
# uses it (the suite, the demo, the bench, the screenshots) runs with it on
# the path, and writes no bytecode into the source tree.
HARNESS_PYTHON := PYTHONPATH=$(CURDIR)/tests/wine PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3

.PHONY: all deps host win32 check check-host check-win32 static-checks demo msi dist bench fuzz screenshots clean

all: win32

deps:
	@bash tools/install-deps.sh

host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

win32: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

check-host: host
	ctest --preset host -j $(JOBS)

# The Wine suite runs in a 32-bit and a 64-bit prefix at the same time.
check-win32: win32
	ctest --preset win32 -j $(JOBS)

static-checks: host
	bash tools/static_checks.sh

check: check-host check-win32 static-checks

# The fuzz targets, each for a bounded time (seconds).
FUZZ_SECONDS ?= 60
fuzz: deps
	bash tools/fuzz.sh $(FUZZ_SECONDS)

# The main job: both programs built and run under Wine as a user would.
demo: win32
	$(HARNESS_PYTHON) -m velnok_wine.demo

# The benchmark: size, launch latency, host cost and memory against two
# floors, a minimal launcher and the same with the job's one registry read,
# written to bench/REPORT.md and printed. Not part of `make check`; three to
# three and a half minutes. Launch times under Wine swing by a hundred
# milliseconds from run to run: each launcher runs BENCH_RUNS times in all,
# in 8 interleaved batches, and each ratio is the median of the batches'
# ratios.
BENCH_RUNS ?= 400
bench: win32
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	$(HARNESS_PYTHON) bench/run.py --runs $(BENCH_RUNS)

# Pictures of the three boxes for the README, taken under a virtual X server.
screenshots: win32
	@bash tools/install-screenshot-deps.sh
	$(HARNESS_PYTHON) tools/screenshots.py

# The Windows Installer package, dist/Velnok-<version>.msi, of the programs
# just built; the same bytes from every build of a commit.
MSI_BUILD = /usr/bin/python3 installer/build_msi.py --icon build/win32/resources/mainicon.ico --work build/msi --dist dist
msi: win32
	$(MSI_BUILD) --programs build/win32

# Both programs, the package, the README and their checksums, ready to hand
# to users. With SIGN_PFX (a PKCS#12 certificate) and SIGN_PASS_FILE (a file
# holding its password), both programs are signed before they go into the
# package, and then the package; without them nothing is signed.
ifneq ($(SIGN_PFX)$(SIGN_PASS_FILE),)
ifeq ($(and $(SIGN_PFX),$(SIGN_PASS_FILE)),)
$(error Signing needs both SIGN_PFX (the certificate) and SIGN_PASS_FILE (its password's file))
endif
SIGN = bash tools/sign.sh "$(SIGN_PFX)" "$(SIGN_PASS_FILE)"
else
SIGN = :
endif
dist: win32
	rm -rf dist && mkdir -p dist
	cp build/win32/Velnok.exe build/win32/Velnokw.exe README.md dist/
	$(SIGN) dist/Velnok.exe dist/Velnokw.exe
	msi=$$($(MSI_BUILD) --programs dist) && $(SIGN) "$$msi"
	cd dist && sha256sum Velnok.exe Velnokw.exe Velnok-*.msi README.md > SHA256SUMS
	@cat dist/SHA256SUMS

clean:
	rm -rf build dist
