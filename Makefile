# make run   - install what is missing, build, start the program
# make test  - install what is missing, build, run every test
# make build - build only
# make package    - build, then the Debian package build/autorefresh_*.deb
# make screenshot - build, then data/screenshot.png from the running program
# make test SANITIZE=1 - the same tests, built once more in build-sanitize/
#                        with AddressSanitizer and UBSan
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
SANITIZE_CMAKE_FLAGS := -DAUTOREFRESH_SANITIZE=ON
endif
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test deps configure clean package screenshot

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

clean:
	rm -rf $(BUILD)
