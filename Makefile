BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc)

# A Node.js that scripts/install-deps.sh brought in (only where the system's is too old) comes first.
export PATH := $(CURDIR)/.tools/node/node_modules/.bin:$(PATH)

.PHONY: deps build sanitize-build run test fuzz bench package clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "linkhaven: no display found (DISPLAY and WAYLAND_DISPLAY are unset); cannot open the window"; exit 1; fi
	./$(BUILD_DIR)/linkhaven

# The unit tests and fuzz targets again, built with clang under ASan+UBSan.
sanitize-build: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DLINKHAVEN_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target unit_tests fuzz_targets

# Each fuzz target briefly runs in the sanitizer folder's tests; make fuzz runs them for longer.
test: build sanitize-build
	cd $(BUILD_DIR) && ctest --output-on-failure
	cd $(SANITIZE_DIR) && ctest --output-on-failure

fuzz: sanitize-build
	scripts/run-fuzz.sh $(SANITIZE_DIR) $(FUZZ_SECONDS)

bench: build
	@scripts/run-benchmarks.sh $(BUILD_DIR)

package: build
	@scripts/check-package.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) dist
