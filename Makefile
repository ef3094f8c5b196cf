# Thin wrapper over CMake. The two commands of the README:
#   make demo   builds the plug-in and runs a dashboard's worth of calls against the mock service
#   make test   installs what is missing, builds everything and runs the whole suite
SHELL := /bin/bash
BUILD ?= build/release
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
DEPS_DIR ?= build/deps
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
VERSION := $(shell sed -nE 's/^ *"version": *"([^"]+)".*/\1/p' pkg/plugin.json)
# Every tree compiles through ccache where it is installed (the install step adds it; CCACHE is
# looked up when a tree is configured, after that step): a kept machine rebuilds the five trees
# from its cache. Paths are hashed relative to the checkout, so that another clone on the same
# machine finds the same objects.
CCACHE = $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps deps-demo configure build install-sdk dist dist-amd64 package static-amd64 \
        static-arm64 test test-asan test-tsan fuzz-smoke demo bench clean

deps:
	@bash scripts/install-deps.sh

deps-demo:
	@bash scripts/install-deps.sh demo

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CCACHE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The Orva client library alone, installed under $(PREFIX): include/orva/, lib/liborva-client.a,
# the CMake package (lib/cmake/OrvaClient/) and lib/pkgconfig/orva-client.pc.
install-sdk: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orva_client orva_client_headers
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The self-contained executable of one architecture (build/static-<arch>/pkg/shipped/): libcurl
# and simdjson from Debian's sources first (built once, kept in $(DEPS_DIR)), then only the
# plug-in executable, linked statically.
static-amd64 static-arm64: static-%:
	@bash scripts/build-deps.sh $* $(DEPS_DIR)
	@cmake -S . -B build/static-$* -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZO_STATIC=ON \
	  -DZO_DEPS_PREFIX=$(CURDIR)/$(DEPS_DIR)/$* $(CCACHE) \
	  $(if $(filter arm64,$*),-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake) >/dev/null
	@cmake --build build/static-$* -j $(JOBS) --target zo_plugin_shipped

# dist/zavorva-dsapp-datasource/ with both executables; debug information in dist/debug/.
dist: deps
	@$(MAKE) --no-print-directory static-amd64 static-arm64
	@bash scripts/dist.sh amd64 arm64

# The folder with the amd64 executable only (what the demo runs).
dist-amd64: deps-demo
	@$(MAKE) --no-print-directory static-amd64
	@bash scripts/dist.sh amd64

# dist/zavorva-dsapp-datasource-<version>.zip and its .sha256: the folder as Grafana users
# install it.
package: dist
	@bash scripts/package.sh $(VERSION)

test: build package
	@bash scripts/check-layout.sh
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZO_SANITIZE=address -DZO_BUILD_BENCH=OFF $(CCACHE) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The concurrency tests (CTest label "concurrency") under ThreadSanitizer; any report fails them
# (halt_on_error stops the process, the plug-in's included: it inherits TSAN_OPTIONS). Only the
# targets those tests need are built, optimised: ThreadSanitizer slows every call several times.
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZO_SANITIZE=thread -DZO_BUILD_BENCH=OFF $(CCACHE) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target zo_concurrency_tests
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -L concurrency -j $(JOBS)

# Builds the fuzz tree (build/fuzz, clang with libFuzzer and the sanitizers) and runs every fuzz
# target for FUZZ_SECONDS (20) each; fails on any finding (in build/fuzz/findings/). Run it with
# every change to a parser or a frame builder; scripts/fuzz.sh runs longer or chosen targets.
FUZZ_SECONDS ?= 20
fuzz-smoke: deps
	@bash scripts/fuzz.sh -t $(FUZZ_SECONDS)

# Only what the demo runs: the amd64 plug-in folder, the demo program and the mock service.
demo: dist-amd64
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CCACHE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target zo_demo
	@bash scripts/demo.sh

bench: build dist
	@bash scripts/bench.sh

clean:
	rm -rf build dist
