# make run: build the simulator and run it on its default board.
# make test: build everything (host, sanitizers, fuzz targets, firmware image) and run all tests;
# a few progress lines a tree and the failures (V=1: everything ctest prints).
# make bench: every performance figure with its goal (not a test).
# make install: the tools and the package into PREFIX; make deb: the Debian package.
BUILD      ?= build
BUILD_SAN  ?= build-san
# make fuzz: seconds each fuzz target runs, and how many run at once.
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 4
# JOBS is the whole build's parallelism: make test shares it between its
# two trees.
JOBS       ?= $(shell nproc)
# V=1: make test shows everything ctest prints, not only its closing lines and the failures.
V          ?= 0
PREFIX     ?= /usr/local

# Debian packages the build and the tests need.
PACKAGES = cmake make ninja-build g++ clang lld googletest libgtest-dev libgmock-dev libbenchmark-dev \
           nlohmann-json3-dev acpica-tools qemu-system-x86 ovmf mtools python3 \
           linux-image-amd64 busybox-static cpio uefitool-cli libclang-rt-14-dev dpkg-dev \
           python3-hypothesis lintian

# Debian packages the firmware kit's source and its platform build need.
KIT_PACKAGES = dpkg-dev nasm uuid-dev python3-distutils

# The firmware kit: Debian's edk2 source of the installed ovmf's version,
# fetched by make setup into KIT_CACHE with its BaseTools built and OVMF
# built once; EDK2=DIR takes a workspace of one's own (BaseTools built)
# instead, whose platform builds then start from nothing.
KIT_CACHE  ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/kelvrt
kit_version = $(shell dpkg-query -W -f='$${Version}' ovmf 2>/dev/null)
ifdef EDK2
kit_options = -DKELVRT_KIT_BUILD=ON -DKELVRT_KIT_JOBS=$(JOBS) -DKELVRT_KIT_DIR=$(abspath $(EDK2)) \
              -DKELVRT_KIT_WORK=$(abspath $(BUILD))/e2e/kit/platform
else
kit_options = -DKELVRT_KIT_BUILD=ON -DKELVRT_KIT_JOBS=$(JOBS) -DKELVRT_KIT_DIR=$(KIT_CACHE)/edk2-$(kit_version)/src \
              -DKELVRT_KIT_WORK=$(KIT_CACHE)/edk2-$(kit_version)/platform
endif

# A new build tree uses Ninja; one that exists keeps the generator it was
# made with (CMake refuses to switch a tree to another generator).
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)
# The host tree: tools, tests, benchmarks, the firmware image and the QEMU
# boots, with GCC. The sanitizer tree: the same host code and tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the libFuzzer targets,
# with clang. Warnings are errors in both.
configure_host = cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_WERROR=ON \
                 $(kit_options)
# make run needs no kit: a tree it makes has the kit's build off until make
# build or make test configures it.
configure_run  = cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_WERROR=ON
configure_san  = CC=clang CXX=clang++ cmake -S . -B $(BUILD_SAN) $(call generator,$(BUILD_SAN)) \
                 -DCMAKE_BUILD_TYPE=Debug -DTB_SANITIZE=ON -DTB_FUZZ=ON -DTB_FIRMWARE=OFF -DTB_WERROR=ON

.PHONY: all setup setup-packages build build-san build-asan build-fuzz run test test-host test-san fuzz e2e-topologies \
        expected-accounts bench bench-build build-types install deb clean

all: build

# The packages, then the kit (once per machine: a few minutes).
setup: setup-packages
ifndef EDK2
	@bash tools/SetupKit.sh $(KIT_CACHE) e2e/kit/OvmfBuildFlags.txt
endif

setup-packages:
	@bash tools/setup.sh $(PACKAGES) $(KIT_PACKAGES)

build: setup
	$(configure_host)
	cmake --build $(BUILD) -j $(JOBS)

build-san: setup
	$(configure_san)
	cmake --build $(BUILD_SAN) -j $(JOBS)

# The names the two sanitizer and fuzz trees had before they became one.
build-asan build-fuzz: build-san

# Only tbsim and what it is made of; the configure and compile output goes
# to $(BUILD)/run-build.log and is shown only when something fails.
run: setup-packages
	@mkdir -p $(BUILD)
	@echo "make run: building tbsim in $(BUILD)/ (log: $(BUILD)/run-build.log)"
	@{ $(configure_run) && cmake --build $(BUILD) -j $(JOBS) --target tbsim; } > $(BUILD)/run-build.log 2>&1 \
	  || { tail -n 40 $(BUILD)/run-build.log; exit 1; }
	@$(BUILD)/bin/tbsim

test-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The sanitizer tree's tests, and every fuzz target replaying its corpus once:
# a finding kept there stays found.
test-san: build-san
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# The expected account and --enumeration file of every example board, that
# the tests compare whole: rewritten only by a change meant to alter them,
# and committed with it.
expected-accounts: build
	bash tests/tools/expected/regenerate.sh $(BUILD)/bin/tbsim
	git status --short tests/tools/expected || true

# The two trees compile side by side, sharing JOBS between them, each with
# its output in TREE/build.log and a progress line now and then. The
# sanitizer tree's tests run as soon as it is built (they have no time
# bounds); the host tree's tests run once every compile is done, so that the
# QEMU boots' time bounds see no compiler load.
test: setup
	@bash tools/BuildTrees.sh $(JOBS) $(BUILD) '$(configure_host)' $(BUILD_SAN) '$(configure_san)' --test
	@VERBOSE=$(V) bash tools/RunTests.sh $(BUILD) $(JOBS)

# Each fuzz target for FUZZ_SECONDS (default 60, so 9 targets take about three
# minutes at FUZZ_JOBS=4); findings go to $(BUILD_SAN)/findings/<target>/.
fuzz: build-san
	bash fuzz/run.sh $(BUILD_SAN) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The bus prediction on a seeded batch of QEMU topologies; the result table
# lands in $(BUILD)/e2e/topologies-batch/table.md.
TOPOLOGY_SEED  ?= 1
TOPOLOGY_COUNT ?= 40
e2e-topologies: build
	python3 e2e/host/RunTopologies.py --layout $(BUILD)/tbboot/layout.json \
	    --work $(BUILD)/e2e/topologies-batch --seed $(TOPOLOGY_SEED) --count $(TOPOLOGY_COUNT) \
	    --jobs 4 --table $(BUILD)/e2e/topologies-batch/table.md

# Every figure of the performance table with its goal: the benchmark programs,
# the image size and stack reports, tbsim timed as a whole process.
bench: build
	python3 bench/BenchSummary.py --build $(BUILD) --source .

# The build figures, each from a fresh build tree: make test, and make run
# (its time and the lines it prints before the account). Takes minutes.
bench-build: setup
	bash bench/BuildTimes.sh $(BUILD) $(JOBS)

# A configuration of one's own in every standard build type, with GCC and
# with clang (Ninja), and the first type with GCC and Unix Makefiles, CMake's
# default generator; warnings shown and not fatal (.ci/run runs it with
# BUILD_TYPES=Release before make test).
BUILD_TYPES ?= Release Debug MinSizeRel
build-types: setup
	@bash tools/BuildTypes.sh $(JOBS) $(BUILD_TYPES)

# The tools in PREFIX/bin, the package a platform copies (DEC, INFs, images,
# headers, SSDTs, DSC/FDF fragment, Guid.xref) in PREFIX/share/kelvrt, the
# guides, the copyright file and the changelog in
# PREFIX/share/doc/kelvrt-thunderbolt. PREFIX may hold spaces.
install: build
	cmake --install "$(BUILD)" --prefix "$(PREFIX)"

# The same files as a Debian package under /usr: $(BUILD)/package/*.deb.
deb: build
	cd "$(BUILD)" && cpack

clean:
	rm -rf $(BUILD) $(BUILD_SAN) build-asan build-fuzz build-types
