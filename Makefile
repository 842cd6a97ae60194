# ambulo — two commands set up a fresh machine:
#   make test   install what is missing, build, run every test
#   make demo   install, build, render sample walks, enrol and classify them
# and for developers: make build, make bench, make fuzz, make clean.

BUILD     ?= build
ASAN_BUILD ?= build-asan
JOBS      ?= $(shell nproc)
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Debian packages the build, the tests and the demo need.
PACKAGES := cmake g++ make pkg-config libsdl1.2-dev \
            libavformat-dev libavcodec-dev libswscale-dev libavutil-dev \
            libgtest-dev libfreetype-dev fonts-dejavu-core ffmpeg \
            xvfb xdotool x11-apps valgrind clang-14 libclang-rt-14-dev
BENCH_PACKAGES := libbenchmark-dev libopencv-dev

.PHONY: all deps bench-deps build test demo bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh $(PACKAGES)

bench-deps:
	@scripts/install-deps.sh $(PACKAGES) $(BENCH_PACKAGES)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench build-fuzz demo
