# Entry points: `make run` starts Dravon, `make test` builds and runs every test,
# `make bench` builds and runs the benchmarks, `make sanitize` builds and runs every
# test under AddressSanitizer and UndefinedBehaviorSanitizer. Each installs missing
# packages first. `make format` formats the sources, `make format-check` only
# checks them.
BUILD_DIR ?= build
SANITIZE_DIR ?= $(BUILD_DIR)-sanitize
JOBS ?= $(shell nproc)
BENCH_FILTER ?= .
# Warnings are errors in CI (where CI is set, as .ci/run sets it), so that none
# is merged; elsewhere a newer compiler's new warnings do not stop the build.
WERROR ?= $(if $(CI),ON,OFF)
# CI builds the benchmarks beside the tests (building, not running them): they
# use the document's classes and copy its statements, and a change that stops
# them building shows in CI rather than at the next benchmark run.
BUILD_BENCH ?= $(if $(CI),ON,OFF)
SOURCES = find src tests bench -name '*.cpp' -o -name '*.h'

.PHONY: all deps configure build run test bench sanitize format format-check clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVON_WERROR=$(WERROR) \
		-DDRAVON_BUILD_BENCH=$(BUILD_BENCH) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/bin/dravon $(ARGS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BUILD_DIR)-bench -DCMAKE_BUILD_TYPE=Release -DDRAVON_BUILD_TESTS=OFF -DDRAVON_BUILD_BENCH=ON > /dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target dravon_bench
	@$(BUILD_DIR)-bench/bin/dravon_bench --benchmark_filter='$(BENCH_FILTER)' $(BENCH_ARGS)

# A build folder of its own; a sanitizer report fails its test and shows in the
# test's output.
sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVON_SANITIZE=ON -DDRAVON_WERROR=$(WERROR) > /dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

format: deps
	@$(SOURCES) | xargs clang-format -i

format-check: deps
	@$(SOURCES) | xargs clang-format --dry-run -Werror

clean:
	@rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(SANITIZE_DIR)
