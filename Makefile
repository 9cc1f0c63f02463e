# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Each phase adds its seconds here; scripts/test.sh prints them at the end.
export QUORIN_PHASE_TIMES := $(abspath $(BUILD))/phase-times
timed = s=$$(date +%s); $(2); rc=$$?; echo "$(1) $$(($$(date +%s) - s))" >> $(QUORIN_PHASE_TIMES); exit $$rc

.PHONY: deps configure build run test clean

deps:
	@mkdir -p $(BUILD) && : > $(QUORIN_PHASE_TIMES)
	@$(call timed,install,bash scripts/deps.sh)

configure: deps
	@$(call timed,configure,[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS))

build: configure
	@$(call timed,build,cmake --build $(BUILD) -j $(JOBS))

run: build
	bash scripts/install-desktop-entry.sh $(abspath $(BUILD))/quorin-talvex
	$(BUILD)/quorin-talvex

test: build
	bash scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD)
