# Entry points for people and CI. The build itself is CMake's; this file only
# makes sure the tools are there and calls it.
MAKEFLAGS += --no-print-directory
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TCLSH ?= tclsh8.6
# Where `make install` puts things, and a staging directory in front of it
# (DESTDIR=/tmp/stage PREFIX=/usr/local writes under /tmp/stage/usr/local).
PREFIX ?= /usr/local
DESTDIR ?=

# Debian packages, by what needs them. Each target installs only its own,
# with apt-get, when they are missing.
DEMO_PACKAGES = build-essential cmake tcl-dev
TEST_PACKAGES = $(DEMO_PACKAGES) libgtest-dev npm w3c-sgml-lib docbook-xml
SANITIZE_PACKAGES = $(TEST_PACKAGES) valgrind
FUZZ_PACKAGES = $(TEST_PACKAGES) clang-14 libclang-rt-14-dev
# The bench measures Xerces-C and pugixml beside libxml2.
BENCH_PACKAGES = $(TEST_PACKAGES) libbenchmark-dev libxml2-dev libxerces-c-dev libpugixml-dev
PACKAGES = $(sort $(TEST_PACKAGES) $(SANITIZE_PACKAGES) $(FUZZ_PACKAGES) $(BENCH_PACKAGES))

# $(call need,PACKAGES): installs those of PACKAGES that dpkg does not know.
# An npm that came with another Node.js (whose package conflicts with
# Debian's npm) is as good as Debian's.
need = missing=""; for p in $(1); do \
	  if [ $$p = npm ] && command -v npm >/dev/null 2>&1; then continue; fi; \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

.PHONY: all deps deps-demo deps-test deps-fuzz configure libs build test fuzz-smoke \
	test-sanitize fuzz demo install install-files uninstall clean bench format

all: build

# Everything any target here needs.
deps:
	@$(call need,$(PACKAGES))

deps-demo:
	@$(call need,$(DEMO_PACKAGES))

deps-test:
	@$(call need,$(TEST_PACKAGES))

deps-fuzz:
	@$(call need,$(FUZZ_PACKAGES))

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) --log-level=NOTICE

# The two Tcl packages and the tool, nothing else.
libs: deps-demo configure
	cmake --build $(BUILD) -j $(JOBS) --target vellox30 sprax30

build: deps-test configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test but the fuzz smoke run (fuzz-smoke).
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -E '^fuzz_smoke$$'; status=$$?; \
	  if [ -f xmlconf.unavailable ]; then \
	    echo "The conformance tests were SKIPPED: $$(cat xmlconf.unavailable)"; \
	  else \
	    grep -E '^(suite: |collection +passed|total +[0-9]|canonical forms|every file|not run, )' \
	      Testing/Temporary/LastTest.log 2>/dev/null | awk '!seen[$$0]++' | \
	      sed 's/^/conformance: /'; fi; \
	  exit $$status

# Each fuzz target for half a minute, in a clang tree beside the build tree.
fuzz-smoke: deps-fuzz build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -R '^fuzz_smoke$$'

# The command-line tool as run from the build tree.
SPRAX = TCLLIBPATH=$(CURDIR)/$(BUILD) $(TCLSH) tools/sprax

# The suite again under ASan+UBSan, the thread test under TSan, and the Tcl
# tests under valgrind (tests/sanitize.sh).
test-sanitize: build
	@$(call need,$(SANITIZE_PACKAGES))
	sh tests/sanitize.sh $(BUILD)

# Each fuzz target for FUZZ_TIME seconds, in a clang tree of its own.
FUZZ_TIME ?= 600
FUZZ_BUILD ?= build-fuzz
fuzz: deps-fuzz
	sh fuzz/run.sh --build $(FUZZ_BUILD) --time $(FUZZ_TIME)

demo: libs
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

# The packages under PREFIX/lib/tcltk, the tool in PREFIX/bin, the man pages
# in PREFIX/share/man, the framework's header in PREFIX/include/vellox.
install: libs
	@$(MAKE) install-files

# The same from a tree already built, without configuring or building.
install-files:
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what `make install` with the same PREFIX and DESTDIR put there: the
# list comes from installing this build tree into an empty directory first.
# Directories of our own go when empty; shared ones (bin, man1) stay.
OWN_DIRS = lib/tcltk/sprax3.0 lib/tcltk/vellox3.0 include/vellox
uninstall:
	@[ -f $(BUILD)/cmake_install.cmake ] || \
	  { echo "uninstall: $(BUILD) is not a build tree; make libs (or BUILD=...) first"; exit 1; }
	@set -e; list=$$(mktemp -d); trap 'rm -rf "$$list"' EXIT; \
	  DESTDIR=$$list cmake --install $(BUILD) --prefix $(PREFIX) >/dev/null; \
	  cd $$list; find . ! -type d | sed 's|^\.||' | sort | while read -r f; do \
	    if [ -e "$(DESTDIR)$$f" ] || [ -L "$(DESTDIR)$$f" ]; then \
	      echo "removing $(DESTDIR)$$f"; rm -f "$(DESTDIR)$$f"; fi; done; \
	  for d in $(OWN_DIRS); do \
	    [ ! -d "$(DESTDIR)$(PREFIX)/$$d" ] || rmdir "$(DESTDIR)$(PREFIX)/$$d" || true; done

clean:
	rm -rf $(BUILD)

# The layout of .clang-format over every C and C++ source (clang-format 14).
format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

# Benchmarks: a Release tree of their own, then every benchmark in one run
# (see bench/run_bench.sh for BENCH_RUNS, BENCH_LONG, BENCH_LIMIT). Never
# part of test.
BENCH_BUILD ?= build-bench
bench:
	@$(call need,$(BENCH_PACKAGES))
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_programs
	TCLSH=$(TCLSH) sh bench/run_bench.sh $(BENCH_BUILD)
