# Quick start:
#   make demo   set up, build and install, then parse and format a bundled example
#   make test   set up, then run every test: C++ (ctest), Python (pytest), and the Python tests
#               again against a build with AddressSanitizer + UndefinedBehaviorSanitizer
PYTHON ?= python3
JOBS ?= 2
CMAKE_FLAGS = -G Ninja -DPython_EXECUTABLE=$(shell command -v $(PYTHON))
ASAN_LIBS = $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libubsan.so)

.PHONY: setup install demo test test-cpp test-python test-sanitize bench fuzz clean

setup:
	scripts/setup.sh

install: setup
	$(PYTHON) -m pip install -q --no-build-isolation --disable-pip-version-check .

demo: install
	@echo "== kivo parse examples/service.kivo"
	@$(PYTHON) -m kivo parse examples/service.kivo
	@echo
	@echo "== kivo fmt examples/service.kivo"
	@$(PYTHON) -m kivo fmt examples/service.kivo
	@echo "== kivo resolve examples/active.kivo --env APP_PORT=9000"
	@$(PYTHON) -m kivo resolve examples/active.kivo --env APP_PORT=9000
	@echo

test: setup test-cpp test-python test-sanitize

test-cpp:
	cmake -S . -B build/test $(CMAKE_FLAGS) -DKIVO_BUILD_TESTS=ON -DKIVO_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/test -j $(JOBS)
	ctest --test-dir build/test --output-on-failure -j $(JOBS)

test-python: install
	$(PYTHON) -m pytest -q tests/python

# The extension built with the sanitizers; the interpreter itself is not instrumented, so the
# runtime is preloaded and leak checking (which would report the interpreter's own) is off.
test-sanitize:
	cmake -S . -B build/asan $(CMAKE_FLAGS) -DKIVO_SANITIZE=ON -DKIVO_BUILD_PYTHON=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build/asan -j $(JOBS) --target kivo_native
	LD_PRELOAD="$(ASAN_LIBS)" ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  PYTHONPATH=$(CURDIR)/build/asan/bindings/python:$(CURDIR)/python \
	  $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

bench: install
	scripts/setup.sh --bench
	$(PYTHON) bench/bench_parse.py
	$(PYTHON) bench/bench_active.py
	$(PYTHON) bench/bench_binary.py
	$(PYTHON) bench/bench_kivol.py
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DKIVO_BUILD_BENCH=ON -DKIVO_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench -j $(JOBS) --target parse_bench kivol_bench wasm_bench
	build/bench/bench/parse_bench 10
	build/bench/bench/kivol_bench
	for m in fib sieve copy; do wat2wasm bench/wasm/$$m.wat -o build/bench/$$m.wasm; done
	wat2wasm tests/cpp/wasm/plugins/echo.wat -o build/bench/echo.wasm
	build/bench/bench/wasm_bench build/bench/echo.wasm build/bench/fib.wasm build/bench/sieve.wasm build/bench/copy.wasm

fuzz:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_FLAGS) -DKIVO_BUILD_FUZZERS=ON -DKIVO_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/fuzz -j $(JOBS)

clean:
	rm -rf build
