# osal_kernel: a thin front end over CMake. `make help` lists the targets.
#
# Every build directory is configured explicitly on each run, with CMake's
# own regeneration rule turned off, and scripts/clock-guard.sh puts file
# times right first: the machine's clock may be wrong, and a build must
# neither loop on nor trust file times newer than the clock.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds one test may take; the MIPS suite runs under qemu, ten times slower.
TEST_TIMEOUT ?= 300
# The host build (the clock-skew test points these at a scratch build).
BUILD_DIR ?= build
TARGET ?=
CMAKE_ARGS ?=

CMAKE ?= cmake
CTEST ?= ctest
CTEST_FLAGS = --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)
MIPS_TOOLCHAIN = $(CURDIR)/cmake/toolchain-mips32r2-be.cmake

# $(call build,DIR,CMAKE ARGS,TARGET): configure DIR and build TARGET (all if empty).
define build
	scripts/clock-guard.sh "$(CURDIR)" "$(1)"
	$(CMAKE) --log-level=NOTICE -S "$(CURDIR)" -B "$(1)" -G Ninja -DCMAKE_SUPPRESS_REGENERATION=ON $(2)
	$(CMAKE) --build "$(1)" -j $(JOBS) $(if $(3),--target $(3))
endef

.PHONY: help test demo build install build-asan build-tsan check-asan check-tsan bench soak fuzz \
	clean target target-test test-target demo-target target-exports

# The real target: Linux 2.6.22 built from its source archive (or the tree
# OSAL_LINUX_TREE names), and the module built against it. Without either the
# target stage is skipped.
OSAL_LINUX_TARBALL ?=
OSAL_LINUX_TREE ?=
TARGET_DIR = build-target
export OSAL_LINUX_TARBALL OSAL_LINUX_TREE

help:
	@echo "make test        host build and its tests in build/, then the MIPS32r2 big-endian"
	@echo "                 build and its tests under qemu-mips in build-mips/"
	@echo "make demo        build, then boot the hosted kernel with osal_kernel.ko and udp_relay.ko"
	@echo "                 and send it datagrams (ARGS=--interactive: stay up until Ctrl-C)"
	@echo "make check-asan  the whole suite built with AddressSanitizer and UBSan (build-asan/)"
	@echo "make check-tsan  the whole suite built with ThreadSanitizer (build-tsan/)"
	@echo "make build-asan, make build-tsan  those builds alone, without running the suite"
	@echo "make bench       the benchmarks, Release build in build-bench/"
	@echo "make soak        every stress loop together for SOAK_SECONDS (default 600) on all cores"
	@echo "make fuzz        the libFuzzer target for FUZZ_SECONDS (default 600; needs clang)"
	@echo "make build       the host build only (BUILD_DIR=$(BUILD_DIR), TARGET=all)"
	@echo "make install     build, then install the kit (hostk, hostk-modcc, osal_kernel.ko, the"
	@echo "                 headers and the CMake package) below PREFIX=$(PREFIX); after make target,"
	@echo "                 with its component target, which refers to $(TARGET_DIR)/ in place"
	@echo "make target      the real target: Linux 2.6.22 from OSAL_LINUX_TARBALL (or the built tree"
	@echo "                 OSAL_LINUX_TREE), osal_kernel.ko, target-modcc, the examples and"
	@echo "                 target-run, in $(TARGET_DIR)/"
	@echo "make target-test the target stage and its checks alone, and the same client modules run"
	@echo "                 on the real kernel under qemu-system-mips and on hostk, compared (make"
	@echo "                 test runs them when OSAL_LINUX_TARBALL or OSAL_LINUX_TREE is set;"
	@echo "                 make test-target is the same)"
	@echo "make demo-target the demo on the real kernel: udp_relay.ko under target-run"
	@echo "make target-exports  regenerate target/linux/exports.txt from the built vmlinux"
	@echo "make clean       remove every build directory"
	@echo "Missing Debian packages are installed first when run as root (scripts/deps.sh)."
	@echo "Variables: JOBS=$(JOBS) TEST_TIMEOUT=$(TEST_TIMEOUT)"

test:
	scripts/deps.sh host mips tests
	$(call build,$(BUILD_DIR),$(CMAKE_ARGS))
	$(CTEST) --test-dir "$(BUILD_DIR)" $(CTEST_FLAGS)
	$(call build,build-mips,-DCMAKE_TOOLCHAIN_FILE="$(MIPS_TOOLCHAIN)")
	$(CTEST) --test-dir build-mips $(CTEST_FLAGS)
	@if [ -n "$(OSAL_LINUX_TARBALL)$(OSAL_LINUX_TREE)" ]; then $(MAKE) --no-print-directory target-test; else \
		echo "make test: target stage skipped (OSAL_LINUX_TARBALL is not set; make test OSAL_LINUX_TARBALL=.../linux-2.6.22.19.tar.xz runs it)"; fi

# target-run is a host program of the host build, installed beside the
# kernel it boots.
target:
	scripts/deps.sh host target
	$(call build,$(BUILD_DIR),$(CMAKE_ARGS),target-run)
	target/build.sh "$(TARGET_DIR)"
	install -D -m 0755 "$(BUILD_DIR)/bin/target-run" "$(TARGET_DIR)/bin/target-run"

# The checks of what was built, then those on the booted kernel, which
# compare it with hostk: they need the host build too. Last, the kit's
# component "target", which the host suite's kit test (run before this
# stage) cannot see.
target-test: build target
	target/check.sh "$(TARGET_DIR)"
	target/check_faults.sh "$(TARGET_DIR)"
	tests/target/run.sh "$(BUILD_DIR)" "$(TARGET_DIR)"
	tests/kit/out_of_tree.sh "$(CMAKE)" "$(CTEST)" "$(CURDIR)" "$(abspath $(BUILD_DIR))" \
		"$(abspath $(TARGET_DIR))/tests/kit" "$(abspath $(TARGET_DIR))"

test-target: target-test

demo-target: build target
	tools/demo.sh --target "$(TARGET_DIR)" "$(BUILD_DIR)" $(ARGS)

target-exports: target
	target/linux/exports.sh "$(TARGET_DIR)/linux/vmlinux" >target/linux/exports.txt

build:
	scripts/deps.sh host
	$(call build,$(BUILD_DIR),$(CMAKE_ARGS),$(TARGET))

# The kit for client modules in trees of their own (cmake/install.cmake).
PREFIX ?= /usr/local

install: build
	$(CMAKE) --install "$(BUILD_DIR)" --prefix "$(PREFIX)"

demo: build
	tools/demo.sh "$(BUILD_DIR)" $(ARGS)

build-asan:
	scripts/deps.sh host sanitizers
	$(call build,build-asan,-DOSAL_SANITIZE=address)

build-tsan:
	scripts/deps.sh host sanitizers
	$(call build,build-tsan,-DOSAL_SANITIZE=thread)

check-asan:
	scripts/deps.sh host sanitizers
	$(call build,build-asan,-DOSAL_SANITIZE=address)
	$(CTEST) --test-dir build-asan $(CTEST_FLAGS)

check-tsan:
	scripts/deps.sh host sanitizers
	$(call build,build-tsan,-DOSAL_SANITIZE=thread)
	$(CTEST) --test-dir build-tsan $(CTEST_FLAGS)

bench:
	scripts/deps.sh host bench
	$(call build,build-bench,-DCMAKE_BUILD_TYPE=Release)
	BENCH_OUT=$(BUILD_DIR)/bench bench/run.sh build-bench

SOAK_SECONDS ?= 600
FUZZ_SECONDS ?= 600

soak: build
	SOAK_SECONDS=$(SOAK_SECONDS) "$(BUILD_DIR)/bin/osal_soak"

fuzz:
	scripts/deps.sh host tests
	$(call build,$(BUILD_DIR),$(CMAKE_ARGS))
	@if [ ! -x "$(BUILD_DIR)/fuzz/bin/osal_fuzz" ]; then \
		echo "fuzz: $(BUILD_DIR)/fuzz/bin/osal_fuzz is not built (is clang installed?)"; exit 1; fi
	mkdir -p "$(BUILD_DIR)/fuzz/corpus"
	"$(BUILD_DIR)/fuzz/bin/osal_fuzz" -max_total_time=$(FUZZ_SECONDS) -artifact_prefix="$(BUILD_DIR)/fuzz/" \
		"$(BUILD_DIR)/fuzz/corpus" tests/fuzz/corpus

clean:
	rm -rf "$(BUILD_DIR)" build-mips build-asan build-tsan build-bench "$(TARGET_DIR)"
