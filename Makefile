# Entry points for people and CI. The build itself is CMake's; this file only
# makes sure the tools are there and calls it.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TCLSH ?= tclsh8.6

# Debian packages the build and the tests need.
PACKAGES = build-essential cmake tcl-dev libgtest-dev libbenchmark-dev libxml2-dev unzip \
	clang-14 libclang-rt-14-dev valgrind

.PHONY: all deps configure build test test-sanitize fuzz demo install clean bench

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The command-line tool as run from the build tree.
SPRAX = TCLLIBPATH=$(CURDIR)/$(BUILD) $(TCLSH) tools/sprax

# The suite again under ASan+UBSan, the thread test under TSan, and the Tcl
# tests under valgrind (tests/sanitize.sh).
test-sanitize: build
	sh tests/sanitize.sh $(BUILD)

# Each fuzz target for FUZZ_TIME seconds, in a clang tree of its own.
FUZZ_TIME ?= 600
FUZZ_BUILD ?= build-fuzz
fuzz: deps
	sh fuzz/run.sh --build $(FUZZ_BUILD) --time $(FUZZ_TIME)

demo: build
	TCLLIBPATH=$(CURDIR)/$(BUILD) $(TCLSH) examples/demo.tcl
	@echo
	@echo '$$ sprax check examples/sample.xml'
	@$(SPRAX) check examples/sample.xml
	@echo
	@echo '$$ sprax stats examples/sample.xml'
	@$(SPRAX) stats examples/sample.xml
	@echo
	@echo '$$ sprax check examples/sample.xml examples/broken.xml   # broken.xml has a mistake on purpose'
	@$(SPRAX) check examples/sample.xml examples/broken.xml; \
	  status=$$?; echo "(exit status $$status: a document is not well-formed)"; \
	  test $$status -eq 1

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)

# Benchmarks: a Release tree of their own, then every benchmark in one run
# (see bench/run_bench.sh for BENCH_RUNS, BENCH_LONG, BENCH_LIMIT). Never
# part of test.
BENCH_BUILD ?= build-bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_programs
	TCLSH=$(TCLSH) sh bench/run_bench.sh $(BENCH_BUILD)
