BUILD_DIR ?= build
JOBS ?= $(shell nproc)

# A Node.js that scripts/install-deps.sh brought in (only where the system's is too old) comes first.
export PATH := $(CURDIR)/.tools/node/node_modules/.bin:$(PATH)

.PHONY: deps build run test bench package clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "linkhaven: no display found (DISPLAY and WAYLAND_DISPLAY are unset); cannot open the window"; exit 1; fi
	./$(BUILD_DIR)/linkhaven

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure

bench: build
	@scripts/run-benchmarks.sh $(BUILD_DIR)

package: build
	@scripts/check-package.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) dist
