# Korvex and Teskar: set-up, build, run and test on Debian 12 (run as root).
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
# Folders of the ThreadSanitizer build: those of the threaded tests.
TSAN_MODULES ?= platform;core/eval;devices/modbus;devices;monitor
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run run-teskar test test-main test-asan test-tsan bench clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/Korvex

run-teskar: build
	./$(BUILD)/bin/Teskar

# Every test, then the GUI-free tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer.
test: build test-main test-asan test-tsan

test-main:
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEX_HEADLESS=ON -DKORVEX_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) --timeout 600

# Only the targets of the tests marked THREADED (ctest label "threaded");
# the suppression file (tests/support/tsan.supp) is compiled into them.
test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_HEADLESS=ON -DKORVEX_TSAN=ON \
	    -DKORVEX_BENCH=OFF "-DKORVEX_MODULES=$(TSAN_MODULES)" $(CMAKE_ARGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target korvex_threaded_tests
	ctest --test-dir $(BUILD_TSAN) -L threaded --output-on-failure -j $(JOBS) --timeout 600

bench: build
	for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
