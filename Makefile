# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build install deb run test bench cpu-use rt-load hand-over peak-memory screenshot clean test-sanitize test-asan test-tsan fuzz

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# `make install` puts the programs and the desktop's files under PREFIX (DESTDIR: staged below it).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

# `make deb`: the Debian package, $(BUILD_DIR)/quillo_VERSION_ARCH.deb (apt install ./quillo_*.deb).
deb: build
	cd $(BUILD_DIR) && cpack -G DEB

run: build
	@scripts/run-quillo $(BUILD_DIR)/quillo

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD_DIR)/quillo_bench

# CPU use and wakeups of the program playing a 320 kbit/s file, window shown (Xvfb), through a
# private PulseAudio server's null sink when one can start, else through the null output;
# SERVER=pipewire: through a private PipeWire server, against pw-play in the same run. RUNS=3
# measures three pairs one after the other and checks the medians.
SERVER ?= pulse
RUNS ?= 1
cpu-use: build
	SERVER=$(SERVER) RUNS=$(RUNS) bench/cpu-use.sh $(BUILD_DIR)/quillo

# Xruns (pw-top's ERR) and gaps at the sink's monitor while the program plays for 60 s through a
# private PipeWire server, window shown (Xvfb), with a busy loop on every core at normal priority.
# OUTPUT=alsa: through ALSA's pipewire device (PipeWire's ALSA plugin) instead.
OUTPUT ?= pipewire
rt-load: build
	OUTPUT=$(OUTPUT) bench/rt-load.sh $(BUILD_DIR)/quillo

# How long a second start takes to hand its files to the running program and end (Xvfb, private
# bus), and how long a start without a display takes to say so, both against quillo --version.
hand-over: build
	bench/hand-over.sh $(BUILD_DIR)/quillo

# Peak memory of the idle program against a minimal Qt window, each on a folder of 1,000 files;
# and of the program with a folder of 100,000 files beside that folder.
peak-memory: build
	bench/peak-memory.sh $(BUILD_DIR)

# docs/screenshot.png: the window in an example folder with a filled playlist, rendered under Xvfb.
screenshot: build
	env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x768x24" $(BUILD_DIR)/quillo-screenshot tests/data docs/screenshot.png

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, and the engine
# tests under ThreadSanitizer; each in a build directory of its own.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
ENGINE_TESTS = tst_engine tst_xaudioplayer tst_conformance tst_outputs tst_vanishing_input tst_alsa_output
# die_after_fork=0: tests start helper processes (a private sound server) from a threaded process;
# the child only runs exec.
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$(CURDIR)/scripts/sanitizers/asan.supp \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizers/lsan.supp:print_suppressions=0 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$(CURDIR)/scripts/sanitizers/tsan.supp

test-sanitize: test-asan test-tsan

test-asan: deps
	@if [ ! -f $(ASAN_DIR)/build.ninja ]; then cmake -S . -B $(ASAN_DIR) -G Ninja $(CMAKE_FLAGS) -DQUILLO_SANITIZE=address,undefined; fi
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(SAN_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	@if [ ! -f $(TSAN_DIR)/build.ninja ]; then cmake -S . -B $(TSAN_DIR) -G Ninja $(CMAKE_FLAGS) -DQUILLO_SANITIZE=thread; fi
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(ENGINE_TESTS)
	cd $(TSAN_DIR) && $(SAN_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -R '^($(subst $() $(),|,$(ENGINE_TESTS)))(/[0-9]+)?$$'

# libFuzzer targets (clang) with AddressSanitizer and UndefinedBehaviorSanitizer, each run for
# FUZZ_SECONDS from the seeds in tests/data; the corpus grows in $(FUZZ_DIR)/corpus, crashes land
# in $(FUZZ_DIR)/crashes (keep each one under tests/data/fuzz-regressions).
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# A fixed seed keeps a CI run repeatable; FUZZ_SEED=0 lets libFuzzer pick one.
FUZZ_SEED ?= 1
FUZZ_TARGETS = mountinfo pathmap engine_input
FUZZ_SEEDS_mountinfo = tests/data/mountinfo
FUZZ_SEEDS_pathmap = tests/data/fuzz-seeds/pathmap
FUZZ_SEEDS_engine_input = tests/data/fuzz-seeds/engine_input

fuzz: deps
	@if [ ! -f $(FUZZ_DIR)/build.ninja ]; then CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja $(CMAKE_FLAGS) \
		-DQUILLO_SANITIZE=address,undefined -DQUILLO_FUZZ=ON; fi
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@set -e; for t in $(FUZZ_TARGETS); do \
		case $$t in mountinfo) seeds="$(FUZZ_SEEDS_mountinfo)";; pathmap) seeds="$(FUZZ_SEEDS_pathmap)";; \
			engine_input) seeds="$(FUZZ_SEEDS_engine_input)";; esac; \
		mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/crashes/$$t; \
		echo "fuzz_$$t: $(FUZZ_SECONDS) s"; \
		$(SAN_ENV) $(FUZZ_DIR)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -seed=$(FUZZ_SEED) -timeout=120 -rss_limit_mb=4096 \
			-max_len=65536 -print_final_stats=1 -artifact_prefix=$(abspath $(FUZZ_DIR))/crashes/$$t/ \
			$(abspath $(FUZZ_DIR))/corpus/$$t $(CURDIR)/$$seeds 2>$(FUZZ_DIR)/fuzz_$$t.log \
			|| { tail -n 60 $(FUZZ_DIR)/fuzz_$$t.log; exit 1; }; \
		grep -E '^stat::number_of_executed_units|^Done' $(FUZZ_DIR)/fuzz_$$t.log || true; \
	done

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
