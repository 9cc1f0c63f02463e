# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# make run LOCAL_PORT=N: the local service listens on N and the build is configured for it.
LOCAL_PORT ?=
ifneq ($(LOCAL_PORT),)
CMAKE_FLAGS += -DQUORIN_SERVICE_ORIGIN=http://127.0.0.1:$(LOCAL_PORT)
endif

.PHONY: deps configure build run test clean

deps:
	bash scripts/deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(LOCAL_PORT)" ]; then cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/install-desktop-entry.sh $(abspath $(BUILD))/quorin-talvex
	bash scripts/run.sh $(BUILD)

test: build
	bash scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD)
