# The two commands of the README: `make test` and `make run`.
# BUILD and ASAN_BUILD may be overridden to keep several build trees apart.
# `make run` installs and builds only what the programs and tools need (no
# tests, no benchmarks); `make test` installs the rest and builds everything.
BUILD ?= build
ASAN_BUILD ?= build-asan
WEB_BUILD ?= build-web
CLANG_BUILD ?= build-clang
JOBS ?= $(shell nproc)
CI_FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
# The builds of these targets (and so CI) stop on any compiler warning.
WERROR_FLAGS := -DSOLVANE_WERROR=ON

DEB_BUILD ?= build-deb
BULLSEYE_BUILD ?= build-bullseye

.PHONY: all deps deps-run build build-programs build-clang test test-unit test-asan test-web test-deb web run fuzz bench deb bullseye test-old-linux format clean

all: build

deps:
	@scripts/install-deps.sh

deps-run:
	@scripts/install-deps.sh run

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_TESTS=ON -DSOLVANE_BENCH=ON $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The programs and tools alone: viewer_x11, make_issue, imgdecode, engine_demo.
build-programs: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_TESTS=OFF -DSOLVANE_BENCH=OFF $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target viewer_x11 make_issue imgdecode engine_demo


# Stages of `make test` left out on purpose: SOLVANE_SKIP=win32,web,fuzz,deb,old-linux (a
# comma list). Every other stage runs, and one whose tools are missing fails
# naming them.
SOLVANE_SKIP ?=
export SOLVANE_SKIP
comma := ,
SKIP_STAGES := $(strip $(subst $(comma), ,$(SOLVANE_SKIP)))
SKIP_UNKNOWN := $(filter-out win32 web fuzz deb old-linux,$(SKIP_STAGES))
skipped = $(filter $(1),$(SKIP_STAGES))

# The whole suite, then the unit tests once more under ASan and UBSan, a short
# fuzz run, the Windows program under Wine, the web program in Chromium and
# the Debian package in a clean Debian 12 root, the Linux archive in minimal
# Debian 11 and 12 roots;
# the last line says which stages SOLVANE_SKIP left out.
test: build
ifneq ($(SKIP_UNKNOWN),)
	$(error SOLVANE_SKIP: unknown stage(s) $(SKIP_UNKNOWN); the stages are win32, web, fuzz, deb, old-linux)
endif
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900
	$(MAKE) build-clang
	$(MAKE) test-asan
	$(if $(call skipped,fuzz),@echo "make test: fuzz skipped (SOLVANE_SKIP)",$(MAKE) fuzz FUZZ_SECONDS=$(CI_FUZZ_SECONDS))
	$(if $(call skipped,win32),@echo "make test: win32 skipped (SOLVANE_SKIP)",scripts/test-win32.sh)
	$(if $(call skipped,web),@echo "make test: web skipped (SOLVANE_SKIP)",scripts/test-web.sh $(WEB_BUILD) $(BUILD))
	$(if $(call skipped,deb),@echo "make test: deb skipped (SOLVANE_SKIP)",$(MAKE) test-deb)
	$(if $(call skipped,old-linux),@echo "make test: old-linux skipped (SOLVANE_SKIP)",$(MAKE) test-old-linux)
	@echo "make test: passed; skipped: $(if $(SKIP_STAGES),$(SKIP_STAGES) (SOLVANE_SKIP),none)"

# The whole tree once more with clang at Release (-Werror): both compilers
# and the optimised build type stay free of warnings (about 3 minutes cold on
# two cores).
build-clang: deps
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSOLVANE_SANITIZE=ON -DSOLVANE_UNIT_ONLY=ON $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L unit --timeout 900

# The web program (Emscripten) in $(WEB_BUILD): index.html, viewer_web.js,
# viewer_web.wasm.
web: deps
	scripts/build-web.sh $(WEB_BUILD)

# The browser tests alone (Chromium, playwright-core); skipped without
# Chromium or Emscripten.
test-web: build
	scripts/test-web.sh $(WEB_BUILD) $(BUILD)

run: build-programs
	scripts/run.sh $(BUILD)

# The Debian package (CPack) in $(DEB_BUILD): solvane_<version>_amd64.deb.
deb: deps-run
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DSOLVANE_TESTS=OFF -DSOLVANE_BENCH=OFF -DSOLVANE_STATIC_SHIPPED=OFF $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack
	@ls $(DEB_BUILD)/solvane_*_amd64.deb

# The package installed into a clean Debian 12 root (root, network; the root
# is made once per machine): lintian, apt-get install, make_issue and the
# viewer there.
test-deb: deb
	@if [ "$$(id -u)" -eq 0 ]; then scripts/test-deb.sh; else sudo scripts/test-deb.sh; fi

# viewer_x11 and the Linux archive's lib/ for older systems (glibc 2.31 and
# later), built in a Debian 11 root (root, network; the root is made once per
# machine) into $(BULLSEYE_BUILD)/ship/, which make_issue --bundle then takes.
bullseye:
	@if [ "$$(id -u)" -eq 0 ]; then JOBS=$(JOBS) scripts/build-bullseye.sh $(BULLSEYE_BUILD); \
	else sudo env JOBS=$(JOBS) scripts/build-bullseye.sh $(BULLSEYE_BUILD); fi

# The Linux archive of that build unpacked and run by an ordinary user in
# minimal Debian 11 and Debian 12 roots (X libraries and ALSA only): the
# contents on a virtual X server, the music from lib/.
test-old-linux: build bullseye
	@if [ "$$(id -u)" -eq 0 ]; then scripts/test-old-linux.sh $(BUILD) $(BULLSEYE_BUILD); \
	else sudo scripts/test-old-linux.sh $(BUILD) $(BULLSEYE_BUILD); fi

# Short fuzzing of every loader (clang, libFuzzer); FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: deps
	scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The benchmark programs, then the CPU share of viewer_x11 and what its
# music costs (each on Xvfb; bench-music.py adds viewer_win32 under Wine
# when build-mingw has it).
bench: build
	@if [ -x scripts/bench.sh ]; then scripts/bench.sh $(BUILD); fi
	scripts/cpu-share.py --build $(BUILD)
	scripts/bench-music.py --build $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(WEB_BUILD) $(DEB_BUILD) $(BULLSEYE_BUILD) build-fuzz
