# Two commands do all the set-up on a fresh machine:
#   make demo   builds everything and runs the demo
#   make test   builds everything and runs the test suite
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build demo test bench bench-fleet sanitize tsan fuzz clean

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
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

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
