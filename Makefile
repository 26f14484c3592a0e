# The whole set-up: `make run` starts the BBS on this console, `make test` builds and runs every test.
# Both install the Debian packages the build needs when they are missing. `make fuzz` builds
# and runs the fuzz targets (needs clang).

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake g++ make pkg-config liblua5.4-dev libgtest-dev libgmock-dev libbenchmark-dev tmux lua5.4
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || \
	  { $(SUDO) apt-get update && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; }; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd bbs && ../$(BUILD)/tandemoor $(if $(SCRIPT),$(SCRIPT),main.lua)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds every benchmark and prints the figures table (BENCH_ARGS: -pairs N, row name words).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(BUILD)/bench/table/table_bench $(BENCH_ARGS)

# The fuzz targets: clang with libFuzzer and the sanitizers, in a folder of their own. Each
# target then runs FUZZ_TIME seconds (0: build only); FUZZ_TARGETS picks some of them.
FUZZ_BUILD   ?= build-fuzz
FUZZ_TIME    ?= 60
FUZZ_TARGETS ?= msgapi sprintf strings text comm zel msgmap

fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang and clang++ (with libFuzzer)"; exit 1; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DTM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@if [ "$(FUZZ_TIME)" != 0 ]; then fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_TARGETS); fi

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
