# Thin wrapper over CMake. The two commands of the README:
#   make demo   builds the plug-in and runs a dashboard's worth of calls against the mock service
#   make test   installs what is missing, builds everything and runs the whole suite
SHELL := /bin/bash
BUILD ?= build/release
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
JOBS ?= $(shell nproc)

.PHONY: deps configure build dist test test-asan test-tsan demo bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

dist: build
	@cmake --build $(BUILD) --target dist

test: dist
	@bash scripts/check-layout.sh
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZO_SANITIZE=address -DZO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The concurrency tests (CTest label "concurrency") under ThreadSanitizer; any report fails them
# (halt_on_error stops the process, the plug-in's included: it inherits TSAN_OPTIONS). Only the
# targets those tests need are built, optimised: ThreadSanitizer slows every call several times.
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZO_SANITIZE=thread -DZO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target zo_concurrency_tests
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -L concurrency -j $(JOBS)

demo: dist
	@bash scripts/demo.sh

bench: build
	@bash scripts/bench.sh

clean:
	rm -rf build dist
