# ambulo — two commands set up a fresh machine:
#   make test   install what is missing, build, run every test
#   make demo   install, build, render sample walks, enrol and classify them
# and for developers: make build, make bench, make fuzz, make clean.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 150
JOBS      ?= $(shell nproc)
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Debian packages the build, the tests and the demo need.
PACKAGES := cmake g++ make pkg-config libsdl1.2-dev \
            libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libavdevice-dev \
            libgtest-dev libfreetype-dev fonts-dejavu-core ffmpeg \
            xvfb xdotool x11-apps util-linux valgrind clang-14 libclang-rt-14-dev \
            libpng-dev chromium opencv-doc
BENCH_PACKAGES := libbenchmark-dev libopencv-dev python3 time

.PHONY: all deps bench-deps build test asan tsan demo eval bench fuzz-build fuzz clean

all: build

deps:
	@scripts/install-deps.sh $(PACKAGES)

bench-deps:
	@scripts/install-deps.sh $(PACKAGES) $(BENCH_PACKAGES)

# Configured only after the packages are in (make -j would otherwise run both at once).
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a few seconds of every fuzz target.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) asan
	$(MAKE) fuzz-build
	scripts/fuzz.sh $(FUZZ_BUILD) 5

# Any sanitizer report ends the process that made it, so the test (or the
# program a test runs) fails; leaks are checked at every exit.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
                 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0

asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBULO_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The video tests, whose decoding thread hands frames over to the caller, and
# the run that shares its colour sweep with that thread,
# built with ThreadSanitizer; any report fails the test program.
TSAN_TESTS := test_video test_video_frames test_video_source test_video_live test_walk_run
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBULO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	set -e; for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/test_video_tsan.supp \
	    $(TSAN_BUILD)/tests/$$t --gtest_brief=1; \
	done

bench: bench-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DAMBULO_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	scripts/bench.sh $(BENCH_BUILD)

fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBULO_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each target runs FUZZ_SECONDS seconds.
fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: build
	scripts/demo.sh $(BUILD)

# Recognition on our own evaluation sets (rendered once into $(BUILD)/sets,
# some 10 minutes on two cores): one line a case, a report each.
eval: build
	scripts/eval.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) demo
