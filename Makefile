# make run: build and run the simulator on its default board.
# make test: build everything (host, sanitizers, firmware image) and run all tests.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)

# Debian packages the build and the tests need.
PACKAGES = cmake make g++ clang lld googletest libgtest-dev libgmock-dev libbenchmark-dev \
           nlohmann-json3-dev acpica-tools qemu-system-x86 ovmf mtools python3 \
           linux-image-cloud-amd64 busybox-static cpio uefitool-cli

.PHONY: all setup build build-asan run test test-host test-asan e2e-topologies clean

all: build

setup:
	@bash tools/setup.sh $(PACKAGES)

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DTB_SANITIZE=ON -DTB_FIRMWARE=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)

run: build
	./$(BUILD)/bin/tbsim

test-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

test: test-host test-asan

# The bus prediction on a seeded batch of QEMU topologies; the result table
# lands in $(BUILD)/e2e/topologies-batch/table.md.
TOPOLOGY_SEED  ?= 1
TOPOLOGY_COUNT ?= 40
e2e-topologies: build
	python3 e2e/RunTopologies.py --standin $(BUILD)/e2e/BOOTX64.EFI --tbsim $(BUILD)/bin/tbsim \
	    --work $(BUILD)/e2e/topologies-batch --seed $(TOPOLOGY_SEED) --count $(TOPOLOGY_COUNT) \
	    --jobs 4 --table $(BUILD)/e2e/topologies-batch/table.md

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
