# make run: build and run the simulator on its default board.
# make test: build everything (host, sanitizers, firmware image) and run all tests.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)

# Debian packages the build and the tests need.
PACKAGES = cmake make g++ clang lld googletest libgtest-dev libgmock-dev libbenchmark-dev \
           nlohmann-json3-dev acpica-tools qemu-system-x86 ovmf mtools python3 \
           linux-image-cloud-amd64 busybox-static cpio uefitool-cli

.PHONY: all setup build build-asan run test test-host test-asan clean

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

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
