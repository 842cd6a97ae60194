# ambulo — two commands set up a fresh machine:
#   make test   install what is missing, build, run every test
#   make demo   install, build, render sample walks, enrol and classify them
# and for developers: make build, make bench, make fuzz, make clean;
# make install PREFIX=... installs the programs.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 150
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Debian packages the build, the tests and the demo need.
PACKAGES := cmake ninja-build g++ make pkg-config libsdl1.2-dev \
            libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libavdevice-dev \
            libgtest-dev libfreetype-dev fonts-dejavu-core ffmpeg \
            xvfb xdotool x11-apps util-linux valgrind clang-14 libclang-rt-14-dev \
            libpng-dev zlib1g-dev libeigen3-dev chromium opencv-doc
BENCH_PACKAGES := libbenchmark-dev libopencv-dev python3 time

.PHONY: all deps bench-deps build install test asan asan-build asan-ctest tsan demo eval bench fuzz-build fuzz clean

all: build

deps:
	@scripts/install-deps.sh $(PACKAGES)

bench-deps:
	@scripts/install-deps.sh $(PACKAGES) $(BENCH_PACKAGES)

# Ninja keeps both cores busy across targets; a folder configured before
# keeps the generator it was made with.
GENERATOR = $(if $(wildcard $(1)/CMakeCache.txt),,$(if $(shell command -v ninja),-G Ninja))

# Configured only after the packages are in (make -j would otherwise run both at once).
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The three programs into PREFIX/bin, the font into PREFIX/share/ambulo
# (where ambulo finds it when the working folder has none), a manual page
# each into PREFIX/share/man/man1.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Every test, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a few seconds of every fuzz target; each
# phase timed, the times printed at the end.
PHASES := $(BUILD)/phase-times.txt
PHASE  := scripts/phase.sh $(PHASES)
test:
	@rm -f $(PHASES)
	@$(PHASE) deps $(MAKE) --no-print-directory deps
	@$(PHASE) configure $(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt
	@$(PHASE) build cmake --build $(BUILD) -j $(JOBS)
	@$(PHASE) ctest ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(PHASE) asan-build $(MAKE) --no-print-directory asan-build
	@$(PHASE) asan-ctest $(MAKE) --no-print-directory asan-ctest
	@$(PHASE) fuzz-build $(MAKE) --no-print-directory fuzz-build
	@$(PHASE) fuzz-run scripts/fuzz.sh $(FUZZ_BUILD) 5
	@$(PHASE) --report

# Any sanitizer report ends the process that made it, so the test (or the
# program a test runs) fails; leaks are checked at every exit.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
                 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0

# The walks the tests render are the plain build's, when it has them: the
# renderer is tested on its own, and rendering under the sanitizers would
# only take longer to make the same files.
SHARED_WALKS = $(if $(wildcard $(BUILD)/tools/walkgen),AMBULO_WALKGEN=$(CURDIR)/$(BUILD)/tools/walkgen \
                 AMBULO_WALK_CACHE=$(CURDIR)/$(BUILD)/walks)

asan: asan-build asan-ctest

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) $(call GENERATOR,$(ASAN_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBULO_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

asan-ctest:
	$(SANITIZER_ENV) $(SHARED_WALKS) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The video tests, whose decoding thread hands frames over to the caller, and
# the run that shares its colour sweep with that thread,
# built with ThreadSanitizer; any report fails the test program.
TSAN_TESTS := test_video test_pipeline
TSAN_FILTER_test_video :=
TSAN_FILTER_test_pipeline := --gtest_filter=ShareRows.*:SharedSweep.*
tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(call GENERATOR,$(TSAN_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBULO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	set -e; $(foreach t,$(TSAN_TESTS), \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/test_video_tsan.supp \
	    $(SHARED_WALKS) $(TSAN_BUILD)/tests/$(t) --gtest_brief=1 $(TSAN_FILTER_$(t));)

bench: bench-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DAMBULO_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	scripts/bench.sh $(BENCH_BUILD)

fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) $(call GENERATOR,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBULO_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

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
