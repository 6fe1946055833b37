# The two commands of the README: `make test` and `make run`.
# BUILD and ASAN_BUILD may be overridden to keep several build trees apart.
BUILD ?= build
ASAN_BUILD ?= build-asan
WEB_BUILD ?= build-web
JOBS ?= $(shell nproc)
CI_FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
# The builds of these targets (and so CI) stop on any compiler warning.
WERROR_FLAGS := -DSOLVANE_WERROR=ON

.PHONY: all deps build test test-unit test-asan test-web web run fuzz bench format clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite, then the unit tests once more under ASan and UBSan.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900
	$(MAKE) test-asan
	$(MAKE) fuzz FUZZ_SECONDS=$(CI_FUZZ_SECONDS)
	@if [ -x scripts/test-win32.sh ]; then scripts/test-win32.sh; fi
	@if [ -x scripts/test-web.sh ]; then scripts/test-web.sh $(WEB_BUILD) $(BUILD); fi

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

run: build
	scripts/run.sh $(BUILD)

# Short fuzzing of every loader (clang, libFuzzer); FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: deps
	@if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS); fi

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(WEB_BUILD) build-fuzz
