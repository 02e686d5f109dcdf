# Thin wrapper over CMake.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test test-asan demo bench fuzz fuzz-smoke clean
DEMO_DIR := $(abspath $(BUILD_DIR))/demo
FUZZ_DIR ?= build-fuzz
BENCH_DIR ?= build-bench
FUZZ_SECONDS ?= 20

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVAULTRAX_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# One robbery night on a small made-up game in build/demo, in colour.
demo: build
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	$(BUILD_DIR)/tools/make_game demo $(DEMO_DIR)
	cd $(DEMO_DIR) && ../vaultrax /DP:$(DEMO_DIR) /DAY:1234567 /ODDS:100 /LOG

# Release build, games of 1,000 to 65,535 players, timed against a floor program.
bench:
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVAULTRAX_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run_bench.sh $(BENCH_DIR)

# libFuzzer targets, built with clang.
fuzz:
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DVAULTRAX_FUZZ=ON -DVAULTRAX_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Each fuzz target for a bounded time.
fuzz-smoke: fuzz
	fuzz/run_fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(BENCH_DIR)
