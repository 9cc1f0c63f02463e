# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# make run LOCAL_PORT=N: the local service listens on N and the build is configured for it.
LOCAL_PORT ?=
ifneq ($(LOCAL_PORT),)
CMAKE_FLAGS += -DQUORIN_SERVICE_ORIGIN=http://127.0.0.1:$(LOCAL_PORT)
endif
# Each phase adds its seconds here; scripts/test.sh prints them at the end. Every
# other goal keeps a list of its own, so that a `make run` beside a `make test` in
# the same build folder leaves the test's list alone.
export QUORIN_PHASE_TIMES := $(abspath $(BUILD))/phase-times$(if $(filter test,$(MAKECMDGOALS)),,-$(or $(firstword $(MAKECMDGOALS)),deps))
timed = s=$$(date +%s); $(2); rc=$$?; echo "$(1) $$(($$(date +%s) - s))" >> $(QUORIN_PHASE_TIMES); exit $$rc

.PHONY: deps configure build build-app run test package bench clean

deps:
	@mkdir -p $(BUILD) && : > $(QUORIN_PHASE_TIMES)
	@$(call timed,install,bash scripts/deps.sh)

configure: deps
	@$(call timed,configure,[ -f $(BUILD)/build.ninja ] && [ -z "$(LOCAL_PORT)" ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS))

# One build at a time in a folder: a second `make run` or `make test` waits for
# the first one's build instead of writing the same files beside it.
build: configure
	@$(call timed,build,flock $(BUILD)/.build-lock cmake --build $(BUILD) -j $(JOBS))

# `make run` builds what the window needs and no more (the tests, benchmarks
# and fuzz targets come with `make test`); JOBS=N bounds the build's jobs.
build-app: configure
	@$(call timed,build,flock $(BUILD)/.build-lock cmake --build $(BUILD) -j $(JOBS) --target quorin-talvex)

run: build-app
	bash scripts/install-desktop-entry.sh $(abspath $(BUILD))/quorin-talvex
	bash scripts/run.sh $(BUILD)

test: build
	bash scripts/test.sh $(BUILD)

# The Debian package of the two executables, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# Every benchmark against its peer, in rounds, as one table (not part of test or CI,
# which only build the benchmarks); the results also go to $(BUILD)/bench-results/.
BENCH_TARGETS = quorin-cmd archive_bench redis_ops_bench upload_bench sync_hash_bench sync_scan_bench \
	sync_e2e_bench sync_many_bench ssh_bench shell_dispatch_bench shell_startup_app shell_minimal_webview quorin-talvex-test
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
