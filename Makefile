# Thin wrapper over CMake.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

# No "Entering directory" lines from this make or the ones CMake starts.
MAKEFLAGS += --no-print-directory

.PHONY: all build test test-asan demo bench fuzz fuzz-smoke install package clean
DEMO_DIR := $(abspath $(BUILD_DIR))/demo
FUZZ_DIR ?= build-fuzz
BENCH_DIR ?= build-bench
FUZZ_SECONDS ?= 20
DEPS := scripts/ensure-deps.sh

all: build

# Needs only a compiler, cmake and make; the test programs are left out where
# GoogleTest is missing.
build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Installs what the tests need first (or says which packages are missing).
test:
	@$(DEPS) test
	$(MAKE) build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-asan:
	@$(DEPS) asan
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVAULTRAX_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# One robbery night on a small made-up game in build/demo, in colour.
demo: build
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	$(BUILD_DIR)/tools/make_game demo $(DEMO_DIR)
	cd $(DEMO_DIR) && ../vaultrax /DP:$(DEMO_DIR) /DAY:1234567 /ODDS:100 /LOG

# bin/vaultrax, the man page, the README and the scheduling examples under
# $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package, written to $(BUILD_DIR).
package:
	@$(DEPS) package
	$(MAKE) build
	cd $(BUILD_DIR) && cpack -G DEB

# Release build, games of 1,000 to 65,535 players, timed against a floor program.
bench:
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVAULTRAX_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run_bench.sh $(BENCH_DIR)

# libFuzzer targets, built with clang.
fuzz:
	@$(DEPS) fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DVAULTRAX_FUZZ=ON -DVAULTRAX_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Each fuzz target for a bounded time.
fuzz-smoke: fuzz
	fuzz/run_fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(BENCH_DIR) $(BENCH_DIR)-ref
