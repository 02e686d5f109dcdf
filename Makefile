# Thin wrapper over CMake.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

# No "Entering directory" lines from this make or the ones CMake starts.
MAKEFLAGS += --no-print-directory

.PHONY: all build test test-asan demo bench fuzz fuzz-smoke install package deb reproducible clean
DEMO_DIR := $(abspath $(BUILD_DIR))/demo
FUZZ_DIR ?= build-fuzz
BENCH_DIR ?= build-bench
PACKAGE_DIR ?= $(BUILD_DIR)-package
DEB_DIR ?= $(BUILD_DIR)-deb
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

# One robbery night on a small made-up game in build/demo, in colour. Only
# the program and the game maker are built, not the test programs.
demo:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vaultrax make_game
	rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	$(BUILD_DIR)/tools/make_game demo $(DEMO_DIR)
	cd $(DEMO_DIR) && ../vaultrax /DP:$(DEMO_DIR) /DAY:1234567 /ODDS:100 /LOG

# games/vaultrax, the man page (section 6), the README and the scheduling
# examples under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package, written to $(BUILD_DIR). Built in a directory of its
# own without the tests, so it compiles little and a test build's settings
# never reach the package. The archive records the modes of the parts cpack
# writes, so it writes them under dpkg-buildpackage's umask.
package:
	@$(DEPS) package
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAULTRAX_TESTS=OFF
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	umask 022 && cpack -G DEB --config $(PACKAGE_DIR)/CPackConfig.cmake -B $(abspath $(BUILD_DIR))

# The Debian source package (debian/) built by dpkg-buildpackage -us -uc -b
# in a copy of the tree: the .deb, its debug symbols, .buildinfo and .changes
# in DEB_DIR, beside the copy of the source (with its debian/changelog) that
# autopkgtest takes.
deb:
	@$(DEPS) deb
	packaging/debian_build.sh $(DEB_DIR)

# Two clones of the last commit, each packaged by make package and make deb:
# the two packages of each kind must be the same byte for byte.
reproducible:
	@$(DEPS) package deb
	tests/packaging/reproducible_test.sh . $(JOBS)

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
	rm -rf $(BUILD_DIR) $(PACKAGE_DIR) $(DEB_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(BENCH_DIR) $(BENCH_DIR)-ref $(BENCH_DIR)-calls-ref
