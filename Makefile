# make run: build the simulator and run it on its default board.
# make test: build everything (host, sanitizers, fuzz targets, firmware image) and run all tests.
# make bench: every performance figure with its goal (not a test).
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
# make fuzz: seconds each fuzz target runs, and how many run at once.
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 4
JOBS       ?= $(shell nproc)

# Debian packages the build and the tests need.
PACKAGES = cmake make ninja-build g++ clang lld googletest libgtest-dev libgmock-dev libbenchmark-dev \
           nlohmann-json3-dev acpica-tools qemu-system-x86 ovmf mtools python3 \
           linux-image-cloud-amd64 busybox-static cpio uefitool-cli libclang-rt-14-dev \
           python3-hypothesis

# A new build tree uses Ninja; one that exists keeps the generator it was
# made with (CMake refuses to switch a tree to another generator).
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)
configure_host = cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all setup build build-asan build-fuzz run test test-host test-asan test-fuzz fuzz e2e-topologies \
        bench bench-build clean

all: build

setup:
	@bash tools/setup.sh $(PACKAGES)

build: setup
	$(configure_host)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(BUILD_ASAN) $(call generator,$(BUILD_ASAN)) -DCMAKE_BUILD_TYPE=Debug -DTB_SANITIZE=ON -DTB_FIRMWARE=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# The libFuzzer targets need clang; their own build keeps the sanitizers'
# coverage flags out of the other two.
build-fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(call generator,$(BUILD_FUZZ)) \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_FUZZ=ON -DTB_FIRMWARE=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

# Only tbsim and what it is made of; the configure and compile output goes
# to $(BUILD)/run-build.log and is shown only when something fails.
run: setup
	@mkdir -p $(BUILD)
	@echo "make run: building tbsim in $(BUILD)/ (log: $(BUILD)/run-build.log)"
	@{ $(configure_host) && cmake --build $(BUILD) -j $(JOBS) --target tbsim; } > $(BUILD)/run-build.log 2>&1 \
	  || { tail -n 40 $(BUILD)/run-build.log; exit 1; }
	@$(BUILD)/bin/tbsim

test-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# Every fuzz target replays its corpus once: a finding kept there stays found.
test-fuzz: build-fuzz
	ctest --test-dir $(BUILD_FUZZ) --output-on-failure -j $(JOBS)

# The three trees compile side by side, sharing the cores; their tests run
# after, one tree at a time, so that the QEMU boots' time bounds see no
# compiler load.
test: setup
	@$(MAKE) --no-print-directory -j3 -O build build-asan build-fuzz
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD_FUZZ) --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS (default 60, so 6 targets take about two
# minutes at FUZZ_JOBS=4); findings go to $(BUILD_FUZZ)/findings/<target>/.
fuzz: build-fuzz
	bash fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The bus prediction on a seeded batch of QEMU topologies; the result table
# lands in $(BUILD)/e2e/topologies-batch/table.md.
TOPOLOGY_SEED  ?= 1
TOPOLOGY_COUNT ?= 40
e2e-topologies: build
	python3 e2e/RunTopologies.py --standin $(BUILD)/e2e/BOOTX64.EFI --tbsim $(BUILD)/bin/tbsim \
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

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ)
