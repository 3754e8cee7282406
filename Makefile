# make run   - install what is missing, build the program alone, start it
# make test  - install what is missing, build, run every test
# make build - build only
# make package    - build, then the Debian package build/autorefresh_*.deb
# make screenshot - build, then data/screenshot.png from the running program
# make soak       - build, then two long runs of the program (SOAK_MINUTES,
#                   10 by default) side by side; prints memory figures
# make fuzz       - build, then run each fuzz target for 60 s
# make test SANITIZE=1 - the same tests, built once more in build-sanitize/
#                        with AddressSanitizer and UBSan
# make format - every C++ source formatted in place by .clang-format
# make lint   - clang-tidy with .clang-tidy on every file the build compiles
#               (LINT_FILES, a regular expression, picks fewer); fails on
#               any finding
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
SANITIZE_CMAKE_FLAGS := -DAUTOREFRESH_SANITIZE=ON
endif
BUILD ?= build
JOBS ?= $(shell nproc)
SOAK_MINUTES ?= 10

CLANG_FORMAT ?= clang-format-14
CLANG_TIDY ?= clang-tidy-14
RUN_CLANG_TIDY ?= run-clang-tidy-14
LINT_FILES ?= .
FORMAT_DIRS := app units values tests bench

.PHONY: all build run test deps configure clean package screenshot soak \
        format lint

all: build

deps:
	@tools/setup-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(SANITIZE_CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and what it links, not the tests, fuzzers and benchmarks.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target autorefresh
	$(BUILD)/autorefresh

# Each GUI test program starts an X server (Xvfb) of its own.
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

package: deps build
	cmake --build $(BUILD) --target package

screenshot: deps build
	tools/screenshot $(BUILD)/autorefresh data/screenshot.png

# The two long runs at once, each with its own X server; fails if either does.
soak: deps build
	@cd $(BUILD) && export SOAK_MINUTES=$(SOAK_MINUTES) && \
	{ tests/soak/soak_test --gtest_filter='Soak.Leaking*' >soak-leaking.log 2>&1 & \
	  leaking=$$!; \
	  tests/soak/soak_test --gtest_filter='Soak.Millisecond*' >soak-fast.log 2>&1; \
	  fast=$$?; wait $$leaking; leaking=$$?; \
	  cat soak-leaking.log soak-fast.log; \
	  test $$leaking -eq 0 && test $$fast -eq 0; }

.PHONY: fuzz
fuzz: deps build
	cmake --build $(BUILD) --target fuzz

format:
	find $(FORMAT_DIRS) -name '*.cpp' -o -name '*.h' | xargs $(CLANG_FORMAT) -i

# Reads the compile commands of the build; configuring also makes the
# generated headers the sources include.
lint: configure
	@$(RUN_CLANG_TIDY) -clang-tidy-binary $(CLANG_TIDY) -p $(BUILD) -quiet \
	  -j $(JOBS) '$(LINT_FILES)' 2>&1 | sed 's/\x1b\[[0-9;]*m//g' \
	  >$(BUILD)/lint.log; \
	grep -E ': (warning|error):' -A3 $(BUILD)/lint.log; \
	if grep -qE ': (warning|error):' $(BUILD)/lint.log; then \
	  echo "clang-tidy found the above; the whole output is in $(BUILD)/lint.log"; \
	  exit 1; \
	fi

clean:
	rm -rf $(BUILD)
