# Two commands do all the set-up on a fresh machine:
#   make demo   builds everything and runs the demo
#   make test   builds everything and runs the test suite
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# cmake --build runs make below this one; without this every step of it
# would print "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build demo test bench bench-fleet package sanitize tsan fuzz clean

all: build

deps:
	@scripts/install-deps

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
	@cmake --build $(BUILD) -j $(JOBS) --target lxfb-server lxfb-load
	@scripts/bench-fleet $(BUILD)

# AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer, each in its own tree.
sanitize: deps
	@JOBS=$(JOBS) scripts/sanitize

clean:
	@rm -rf $(BUILD) build-asan build-tsan
