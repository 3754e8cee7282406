# make run   - install what is missing, build, start the program
# make test  - install what is missing, build, run every test
# make build - build only
# make package    - build, then the Debian package build/autorefresh_*.deb
# make screenshot - build, then data/screenshot.png from the running program
# make soak       - build, then two long runs of the program (SOAK_MINUTES,
#                   10 by default) side by side; prints memory figures
# make fuzz       - build, then run each fuzz target for 60 s
# make test SANITIZE=1 - the same tests, built once more in build-sanitize/
#                        with AddressSanitizer and UBSan
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
SANITIZE_CMAKE_FLAGS := -DAUTOREFRESH_SANITIZE=ON
endif
BUILD ?= build
JOBS ?= $(shell nproc)
SOAK_MINUTES ?= 10

.PHONY: all build run test deps configure clean package screenshot soak

all: build

deps:
	@tools/setup-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(SANITIZE_CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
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

clean:
	rm -rf $(BUILD)
