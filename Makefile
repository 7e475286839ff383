# SPDX-License-Identifier: MIT
# Front door. `make run` builds and starts the program; `make test` builds and
# runs every test (plain, then ASan+UBSan, then TSan). Each target installs
# the Debian packages it needs first (scripts/install-deps, one group each).

JOBS     ?= $(shell nproc)
WERROR   ?= $(if $(CI),ON,OFF)
GEN      := -G Ninja -DTINKO_WERROR=$(WERROR)

export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS  ?= halt_on_error=1:second_deadlock_stack=1

# build/ is shared: make build configures it without the tests (they need
# packages the program does not), make test-plain with them. Each says so
# itself, so either may follow the other; the flip only reconfigures.
NO_TESTS := -DBUILD_TESTING=OFF

.PHONY: all writable build run install package test test-plain test-asan test-tsan bench fuzz screenshots clean

all: build

# A build folder left by a run as root cannot be written as a user.
writable:
	@for d in build build-asan build-tsan build-tsan-ui build-bench build-fuzz; do \
	  if [ -e $$d ] && [ ! -w $$d ]; then \
	    echo "make: $$d is not writable (made as another user, perhaps root): remove it, e.g. sudo rm -rf $$d" >&2; \
	    exit 1; \
	  fi; \
	done

build: writable
	scripts/install-deps build
	cmake -S . -B build $(GEN) $(NO_TESTS)
	cmake --build build -j $(JOBS)

run: build
	./build/src/tinko

PREFIX ?= /usr/local
# Installs the program, its launcher, icons, help and AppStream data.
install: build
	cmake --install build --prefix $(PREFIX)

# A Debian package: build/tinko_<version>_<arch>.deb
# The frame includes Qt's private headers, so the program runs only with the
# Qt it was built with: dpkg-shlibdeps names that Qt's private ABI (Debian 12:
# qt6-base-abi, 13: qt6-base-private-abi); a package without it is refused.
package: build
	scripts/install-deps package
	cd build && cpack -G DEB
	@deb=$$(ls -t build/tinko_*.deb | head -1); \
	dpkg-deb -f "$$deb" Depends | grep -Eq 'qt6-base(-private)?-abi \(= ' || \
	  { echo "make: $$deb does not depend on its Qt's private ABI" >&2; exit 1; }

# The sound servers the tests start, where the machine has none installed,
# are unpacked into build/test-deps (scripts/install-deps).
test: writable
	scripts/install-deps test
	$(MAKE) test-plain
	$(MAKE) test-asan
	$(MAKE) test-tsan

# The tools are built too, so that they keep building.
test-plain:
	cmake -S . -B build $(GEN) -DBUILD_TESTING=ON -DTINKO_BUILD_TOOLS=ON
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 300 --no-tests=error

# The core (no Qt) and the tones through ALSA's file plugin under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTINKO_BUILD_UI=OFF \
	  -DTINKO_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L 'core|sound_file' --timeout 300 --no-tests=error

# The tests that run threads against each other, under ThreadSanitizer: the
# core's and the tones' through ALSA's file plugin, then the widget tests whose views and editors start engines
# (offscreen). Qt itself is not built for TSan; tests/tsan-qt.supp names
# the reports from inside Qt that are not ours.
test-tsan:
	cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINKO_BUILD_UI=OFF \
	  -DTINKO_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L 'concurrency|sound_file' --timeout 300 --no-tests=error
	cmake -S . -B build-tsan-ui $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINKO_BUILD_SOUND=OFF \
	  -DTINKO_SANITIZE=thread
	cmake --build build-tsan-ui -j $(JOBS) --target view_tests dialogs_tests
	QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="$(TSAN_OPTIONS):suppressions=$(CURDIR)/tests/tsan-qt.supp" \
	  ctest --test-dir build-tsan-ui --output-on-failure -j $(JOBS) -L ui_engines --timeout 300 --no-tests=error

# Then what the whole program costs while it waits, beside a bare Qt window
# (bench/idle_program.sh); last, the soak: the program of build/ for SOAK_MINUTES (default 60) with an
# alarm every 10 seconds; SOAK_MINUTES=0 leaves it out.
SOAK_MINUTES ?= 60
export SOAK_MINUTES
bench: writable
	scripts/install-deps bench
	cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DTINKO_BUILD_BENCH=ON \
	  -DBUILD_TESTING=OFF -DTINKO_BUILD_UI=OFF
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b || exit 1; done
	cmake -S . -B build $(GEN) $(NO_TESTS) -DTINKO_BUILD_TOOLS=ON
	cmake --build build -j $(JOBS) --target tinko tinko_baseline tinko_make_tasks
	@echo "== bench/idle_program.sh"; bench/idle_program.sh
	@if [ "$(SOAK_MINUTES)" != 0 ]; then \
	  echo "== build-bench/bench/tinko_soak ($(SOAK_MINUTES) min)" && build-bench/bench/tinko_soak build/src/tinko; fi

# The two file readers under libFuzzer (clang, ASan+UBSan): the task file and
# the settings file, FUZZ_SECONDS in all, shared between them. Absolute
# folders: the fuzzers work in a temporary folder of their own. New findings
# land in fuzz/corpus-run/<fuzzer>; the seeds in fuzz/corpus (task files) and
# fuzz/corpus-settings stay as they are.
FUZZ_SECONDS ?= 60
FUZZERS := task_file_fuzzer:corpus settings_fuzzer:corpus-settings
# Installs clang itself: make run and make test do not need it.
fuzz:
	scripts/install-deps fuzz
	cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DTINKO_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DTINKO_BUILD_UI=OFF -DTINKO_BUILD_SOUND=OFF \
	  -DTINKO_SANITIZE=address,undefined
	cmake --build build-fuzz -j $(JOBS) --target $(foreach f,$(FUZZERS),$(word 1,$(subst :, ,$(f))))
	@set -e; secs=$$(( $(FUZZ_SECONDS) / $(words $(FUZZERS)) )); [ $$secs -ge 1 ] || secs=1; \
	for f in $(FUZZERS); do \
	  name=$${f%%:*}; seeds=$${f#*:}; \
	  echo "== $$name for $$secs s"; \
	  mkdir -p fuzz/corpus-run/$$name; \
	  build-fuzz/fuzz/$$name -max_total_time=$$secs -timeout=10 -rss_limit_mb=1024 \
	    -malloc_limit_mb=64 -max_len=70000 -print_final_stats=1 -artifact_prefix=$(CURDIR)/build-fuzz/$$name- \
	    $(CURDIR)/fuzz/corpus-run/$$name $(CURDIR)/fuzz/$$seeds; \
	done

# The task editor and the alarm notice as PNG files in build/screenshots/.
screenshots: writable
	scripts/install-deps tools
	scripts/screenshot

# build/ holds the tests' unpacked sound servers too (build/test-deps).
clean:
	rm -rf build build-asan build-tsan build-tsan-ui build-bench build-fuzz
