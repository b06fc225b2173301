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

# The demo build on the local demo portal (HTTPS on 127.0.0.1): only what the
# demo needs is built (the program, its web process extension, the probe);
# `make test` builds the tests.
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target korvane-ops kvops-webext kvops-probe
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

# A shift in the life of the program (not part of `make test`): the busy
# operator page for KVOPS_SOAK_MINUTES (30), slopes per hour of each process's
# memory, descriptors and threads; samples and plot in $(BUILD)/soak/.
.PHONY: soak
soak: build
	@scripts/install-deps python3-matplotlib
	@/usr/bin/python3 bench/soak.py $(BUILD)

# A release build: no test switches, no inspector; what packages and
# installations are made of. It needs the publisher's update key
# (CMAKE_FLAGS=-DKVOPS_UPDATE_PUBKEY=...), or -DKVOPS_ALLOW_DEV_KEY=ON to try
# packages locally with the development key.
RELEASE = $(BUILD)-release
release: deps
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKVOPS_TEST_BUILD=OFF -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE) -j$(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-release

# Installs into PREFIX (default /usr/local); DESTDIR stages it elsewhere.
PREFIX ?= /usr/local
.PHONY: install package appdir
install: release
	@cmake --install $(RELEASE) --prefix $(PREFIX)

# Debian and RPM packages in $(RELEASE)/packages, and the AppDir of the AppImage build.
package: release
	@cd $(RELEASE) && cpack -B $(CURDIR)/$(RELEASE)/packages
	@tools/make-appdir $(RELEASE) $(RELEASE)/packages/AppDir

appdir: release
	@tools/make-appdir $(RELEASE) $(RELEASE)/packages/AppDir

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

# Unit and integration tests built with ASan+UBSan (build type Sanitize) and
# run with LeakSanitizer on; any report fails its test. Malloc stacks are
# unwound through the debug information, since system libraries have no frame
# pointers: leaks inside them then show their real origin and
# tests/sanitizer/lsan.supp can name it. Eight frames keep that affordable
# (the full depth made TLS handshakes slower than the tests' 3 s time-outs).
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=8:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
.PHONY: test-sanitize
test-sanitize: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Sanitize -DKVOPS_TEST_BUILD=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS)
	@$(SANITIZE_ENV) ctest --test-dir $(BUILD)-asan --output-on-failure -j2 --timeout 900 -L 'unit|integration'
