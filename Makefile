# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench clean

deps:
	bash scripts/deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/install-desktop-entry.sh $(abspath $(BUILD))/quorin-talvex
	$(BUILD)/quorin-talvex

test: build
	bash scripts/test.sh $(BUILD)

# Every benchmark against its peer, in rounds, as one table (not part of test or CI,
# which only build the benchmarks); the results also go to $(BUILD)/bench-results/.
BENCH_TARGETS = quorin-cmd archive_bench redis_ops_bench upload_bench sync_hash_bench sync_scan_bench \
	sync_e2e_bench ssh_bench shell_dispatch_bench
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
