# Korvane Ops Desktop. `make run` and `make test` set up a fresh Debian 12
# machine (packages via scripts/install-deps), build, and run.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DKVOPS_WERROR=ON
endif

.PHONY: all deps configure build run test test-unit bench release clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DKVOPS_TEST_BUILD=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# The demo build on the local demo portal (HTTPS on 127.0.0.1).
run: build
	@/usr/bin/python3 tools/portal/demo.py $(BUILD)

# Unit, integration and end-to-end tests.
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j2 --timeout 600

test-unit: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -L unit

bench: deps
	@cmake -S . -B $(BUILD)-bench -DKVOPS_TEST_BUILD=ON -DKVOPS_BENCH=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)-bench -j$(JOBS)
	@if [ -x bench/run ]; then bench/run $(BUILD)-bench; else echo "no benchmarks yet"; fi

# A release build: no test switches, no inspector.
release: deps
	@cmake -S . -B $(BUILD)-release -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-release -j$(JOBS) --target korvane-ops

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-release

# Installs into PREFIX (default /usr/local); DESTDIR stages it elsewhere.
PREFIX ?= /usr/local
.PHONY: install package appdir
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Debian and RPM packages in $(BUILD)/packages, and the AppDir of the AppImage build.
package: build
	@cd $(BUILD) && cpack -B $(CURDIR)/$(BUILD)/packages
	@tools/make-appdir $(BUILD) $(BUILD)/packages/AppDir

appdir: build
	@tools/make-appdir $(BUILD) $(BUILD)/packages/AppDir

# libFuzzer targets (clang, ASan+UBSan), each run for FUZZ_SECONDS; FUZZ_TARGETS
# picks some. The findings corpus grows in $(BUILD)-fuzz/fuzz-corpus.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
.PHONY: fuzz
fuzz: deps
	@cmake -S . -B $(BUILD)-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKVOPS_FUZZ=ON \
		-DKVOPS_TEST_BUILD=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzzers
	@fuzz/run-fuzzers $(BUILD)-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)
