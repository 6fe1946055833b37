# The two commands of the README: `make test` and `make run`.
# BUILD and ASAN_BUILD may be overridden to keep several build trees apart.
# `make run` installs and builds only what the programs and tools need (no
# tests, no benchmarks); `make test` installs the rest and builds everything.
BUILD ?= build
ASAN_BUILD ?= build-asan
WEB_BUILD ?= build-web
JOBS ?= $(shell nproc)
CI_FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
# The builds of these targets (and so CI) stop on any compiler warning.
WERROR_FLAGS := -DSOLVANE_WERROR=ON

DEB_BUILD ?= build-deb
BULLSEYE_BUILD ?= build-bullseye

.PHONY: all deps deps-run build build-programs test test-unit test-asan test-web test-deb web run fuzz bench deb bullseye test-old-linux format clean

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

# The whole suite, then the unit tests once more under ASan and UBSan.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900
	$(MAKE) test-asan
	$(MAKE) fuzz FUZZ_SECONDS=$(CI_FUZZ_SECONDS)
	@if [ -x scripts/test-win32.sh ]; then scripts/test-win32.sh; fi
	@if [ -x scripts/test-web.sh ]; then scripts/test-web.sh $(WEB_BUILD) $(BUILD); fi
	$(MAKE) test-deb
	$(MAKE) test-old-linux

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
	@if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS); fi

bench: build
	@if [ -x scripts/bench.sh ]; then scripts/bench.sh $(BUILD); fi

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WEB_BUILD) $(DEB_BUILD) $(BULLSEYE_BUILD) build-fuzz
