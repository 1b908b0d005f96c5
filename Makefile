# Two commands do all the set-up on a fresh machine:
#   make demo   builds everything and runs the demo
#   make test   builds everything and runs the test suite
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# cmake --build runs make below this one; without this every step of it
# would print "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build demo test soak bench bench-fleet fault-run package sanitize tsan fuzz fuzz-seeds fuzz-coverage clean

all: build

# Each target installs only the Debian packages of what it runs (the groups
# are in scripts/deps/groups): a target-specific DEPS_GROUP also holds for
# the deps step it depends on.
DEPS_GROUP = build
demo: DEPS_GROUP = demo
test: DEPS_GROUP = test
package: DEPS_GROUP = package
bench bench-fleet: DEPS_GROUP = bench
sanitize fault-run: DEPS_GROUP = test
fuzz fuzz-coverage: DEPS_GROUP = fuzz

deps:
	@scripts/install-deps $(DEPS_GROUP)

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@scripts/demo $(BUILD)

test: build
	@status=0; (cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600) || status=$$?; \
	  scripts/skipped-tests $(BUILD); exit $$status

# The .deb packages (plug-in and engine, server, tools) in $(BUILD)/packages.
package: build
	@cmake --build $(BUILD) --target package

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@scripts/run-benchmarks $(BUILD)

# Receivers on PostgreSQL behind HAProxy and on SQLite, loaded by lxfb-load.
bench-fleet: configure
	@cmake --build $(BUILD) -j $(JOBS) --target lxfb-server lxfb-load lxfb-copy-floor
	@scripts/bench-fleet $(BUILD)

# A sending process SIGKILLed 200 times at random points while lxfb-server
# on loopback goes up and down, for about SOAK_SECONDS (default 180); fails
# unless every send answered 0 is stored exactly once (docs/reliability.md).
SOAK_SECONDS ?= 180
soak: build
	@$(BUILD)/bin/crash_soak --seconds $(SOAK_SECONDS) --kills 200

# A receiver, the PostgreSQL primary and HAProxy SIGKILLed under load on a
# fleet that fails over (scripts/fleet --ha); checks exactly once.
fault-run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target lxfb-server lxfb-load
	@scripts/fault-run $(BUILD)

# AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer, each in its own tree.
sanitize: deps
	@JOBS=$(JOBS) scripts/sanitize

# Every fuzz target for FUZZ_SECONDS (default 60) each, built with clang and
# libFuzzer in build-fuzz; fails on any crash, leak, timeout or broken
# property and keeps the reproducer (see docs/reliability.md).
fuzz: deps
	@JOBS=$(JOBS) scripts/fuzz

# Line and branch coverage of each fuzz target's own sources by its corpus.
fuzz-coverage: deps
	@JOBS=$(JOBS) scripts/fuzz-coverage

# Regenerates the committed seed corpora from the fixtures and minimizes them.
fuzz-seeds: build
	@JOBS=$(JOBS) BUILD=$(BUILD) scripts/fuzz-seeds

clean:
	@rm -rf $(BUILD) build-asan build-tsan build-fuzz build-fuzz-cov
