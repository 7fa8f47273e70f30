# Entry points for people and CI. The build itself is CMake's; this file only
# makes sure the tools are there and calls it.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
TCLSH ?= tclsh8.6

# Debian packages the build and the tests need.
PACKAGES = build-essential cmake tcl-dev libgtest-dev libbenchmark-dev libxml2-dev unzip

.PHONY: all deps configure build test demo install clean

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

demo: build
	TCLLIBPATH=$(CURDIR)/$(BUILD) $(TCLSH) examples/demo.tcl

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
