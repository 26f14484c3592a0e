# The whole set-up: `make run` starts the BBS on this console, `make test` builds and runs every test.
# Both install the Debian packages the build needs when they are missing. `make serve` serves
# the board to telnet callers on 127.0.0.1:2323 and to browsers at http://127.0.0.1:8023/;
# `make install PREFIX=...` installs it.
# `make fuzz` builds and runs the fuzz targets (needs clang).

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
# The build, the tests, and the front ends the board is called through (the end-to-end tests
# run them all on 127.0.0.1): the web gateway's libwebsockets, the page's font, the browser
# its tests drive and the reverse proxy they put in front of it; x11-utils for luit (an 8-bit
# terminal in tmux, for the probe of the caller's character set; Debian's package luit would
# take x11-utils, and chromium with it, away). The page's xterm.js comes from npm (node and
# npm: Debian's when the machine has none).
PACKAGES := cmake g++ make pkg-config liblua5.4-dev libsodium-dev libgtest-dev libgmock-dev libbenchmark-dev tmux x11-utils lua5.4 \
            socat inetutils-telnetd telnet openssh-server openssh-client lrzsz \
            libarchive-dev binkd crashmail \
            libwebsockets-dev fonts-dejavu-core chromium openssl nginx
PREFIX   ?= /usr/local
# The board's data folder for `make run` and `make serve`: made from bbs/skel (the sysop's
# part: config.lua, texts, areas) on first start and never overwritten later. Both run the
# stock board of bbs/board on it, the launcher finding it beside itself.
DATA     ?= run
PROGRAMS := tandemoor quillet tandemoor-nodes tandemoor-mail tandemoor-web
# The web gateway's port for `make serve`.
WEB_PORT ?= 8023
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# ctest in build folder $(1) (with environment settings $(2)), its output kept in $(1)/ctest.log,
# then the count of skipped tests, their names and the reasons they gave: the tests that read
# the shared fixtures skip in a clone without ../shared. The recipe fails when ctest did.
define run_ctest
	@{ $(2) ctest --test-dir $(1) --output-on-failure -j $(JOBS); echo $$? >$(1)/ctest.rc; } | tee $(1)/ctest.log
	@skipped=$$(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$$/\1/p' $(1)/ctest.log); \
	if [ -n "$$skipped" ]; then \
	  echo "$$(echo "$$skipped" | wc -l) tests skipped: $$(echo $$skipped | sed 's/ /, /g')"; \
	  grep -A1 ': Skipped$$' $(1)/Testing/Temporary/LastTest.log | grep -v -e ': Skipped$$' -e '^--$$' | \
	    sort -u | sed 's/^/  why: /'; \
	else echo "No tests skipped."; fi; \
	exit $$(cat $(1)/ctest.rc)
endef

.PHONY: all deps configure build programs data run serve fido-serve install test test-asan bench fuzz clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	case " $(PACKAGES) " in *" libwebsockets-dev "*) command -v npm >/dev/null || missing="$$missing nodejs npm" ;; esac; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || \
	  { $(SUDO) apt-get update && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; }; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >$(BUILD)/configure.log 2>&1 || \
	  { cat $(BUILD)/configure.log; exit 1; }

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the programs and the web page, quietly: the full log is kept and shown when the build fails.
programs: configure
	@echo "Building $(PROGRAMS) and the web page (log: $(BUILD)/programs.log)..."
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) webpage >$(BUILD)/programs.log 2>&1 || \
	  { grep -E -A3 'error|Error' $(BUILD)/programs.log || cat $(BUILD)/programs.log; exit 1; }

data:
	@[ -d $(DATA) ] || { cp -r bbs/skel $(DATA) && echo "Made the board's data folder $(DATA)/ from bbs/skel."; }

run: programs data
	@$(if $(SCRIPT),TANDEMOOR_SCRIPT=$(SCRIPT)) bbs/tandemoor-login -d $(DATA) -b $(BUILD) --local

# Telnet callers on 127.0.0.1:2323 through the telnet daemon and browsers at
# http://127.0.0.1:$(WEB_PORT)/ through the web gateway, one host per call; Ctrl-C ends both
# (the gateway hangs up its calls and waits for their hosts). Standard input is closed, so
# no call can take this terminal as its console. The listen backlog takes a burst of callers
# at once (socat's own is 5); the number of calls at once is the board's setting
# (TANDEMOOR_MAX_CALLS in $(DATA)/tandemoor.conf).
serve: programs data
	@echo "Serving $(DATA)/ to telnet callers on 127.0.0.1:2323 and to browsers at http://127.0.0.1:$(WEB_PORT)/"
	@echo "(call logs in $(DATA)/logs/); Ctrl-C ends."
	@$(CURDIR)/bbs/tandemoor-login -d $(CURDIR)/$(DATA) -b $(CURDIR)/$(BUILD) --web --port $(WEB_PORT) </dev/null & \
	  web=$$!; trap 'kill $$web 2>/dev/null; wait $$web' EXIT INT TERM; \
	  socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr,fork,backlog=256 \
	    EXEC:'$(CURDIR)/bbs/tandemoor-login -d $(CURDIR)/$(DATA) -b $(CURDIR)/$(BUILD) --telnetd',nofork </dev/null

# The run/ board's mailer in the foreground (Ctrl-C ends it): binkd with bbs/fido/binkd.cfg,
# its paths turned to run/ and this build; set the uplink there (docs/sysop.md).
fido-serve: programs data
	@mkdir -p $(DATA)/mail/in/insecure $(DATA)/mail/tmp $(DATA)/logs
	@sed -e 's|/var/lib/tandemoor|$(CURDIR)/$(DATA)|g' -e 's|/usr/local/bin/tandemoor-mail|$(CURDIR)/$(BUILD)/tandemoor-mail|g' \
	  bbs/fido/binkd.cfg >$(DATA)/binkd.cfg
	@echo "binkd for $(DATA)/ with $(DATA)/binkd.cfg (log: $(DATA)/logs/binkd.log); Ctrl-C ends."
	binkd -C $(DATA)/binkd.cfg

# The programs, the launcher, the stock board (the code every data folder runs), the skeleton
# of a new data folder, the web page and the service units (bbs/install.sh). Data folders are
# not touched.
install: programs
	sh bbs/install.sh $(CURDIR)/$(BUILD) "$(DESTDIR)" $(PREFIX)

test: build
	$(call run_ctest,$(BUILD))

# Builds every benchmark and prints the figures table (BENCH_ARGS: -pairs N, row name words).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(BUILD)/bench/table/table_bench $(BENCH_ARGS)

# The fuzz targets: clang with libFuzzer and the sanitizers, in a folder of their own. Each
# target then runs FUZZ_TIME seconds (0: build only); FUZZ_TARGETS picks some of them.
FUZZ_BUILD   ?= build-fuzz
FUZZ_TIME    ?= 60
FUZZ_TARGETS ?= msgapi sprintf strings text comm zel msgmap files screen mail
FUZZ_PACKAGES := clang libclang-rt-dev

fuzz: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DTM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@if [ "$(FUZZ_TIME)" != 0 ]; then fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_TARGETS); fi

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in a folder of
# its own; any report fails the test that caused it.
ASAN_BUILD ?= build-asan

test-asan: deps
	@mkdir -p $(ASAN_BUILD)
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTM_SANITIZE=ON >$(ASAN_BUILD)/configure.log 2>&1 || \
	  { cat $(ASAN_BUILD)/configure.log; exit 1; }
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(call run_ctest,$(ASAN_BUILD),ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD)
