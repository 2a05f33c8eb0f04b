# Quick start:
#   make demo   set up, build and install, then parse and format a bundled example
#   make test   set up, then run every test: C++ (ctest), Python (pytest), the Python tests again
#               against a build with AddressSanitizer + UndefinedBehaviorSanitizer, and the wheel
#
# Everything Python goes into the project's virtual environment .venv (made by scripts/setup.sh
# from python3, or from BASE_PYTHON). To use your own environment instead, name its interpreter:
#   make test PYTHON=/path/to/venv/bin/python
PYTHON ?= $(CURDIR)/.venv/bin/python
export PYTHON
JOBS ?= 2
SHELL := /bin/bash
.SHELLFLAGS := -eo pipefail -c

# Evaluated when a recipe runs, after `setup` has made the interpreter.
PYTHON_EXE = $(shell command -v $(PYTHON))
CMAKE_FLAGS = -G Ninja $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
PY_CMAKE_FLAGS = $(CMAKE_FLAGS) -DPython_EXECUTABLE=$(PYTHON_EXE)
ASAN_LIBS = $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libubsan.so)
# ccache, when installed, keeps rebuilds short.
CCACHE := $(shell command -v ccache)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: setup install demo test build-sanitize test-cpp test-python test-sanitize test-wheel test-fuzz-smoke bench fuzz clean

setup:
	scripts/setup.sh

# pip builds in build/wheel so that a second install only recompiles what changed; its output
# goes to build/install.log, and only the compile's progress lines are shown.
install: setup
	@mkdir -p build
	@echo "== building kivo_native and installing it into $$($(PYTHON) -c 'import sys; print(sys.prefix)')"
	@echo "   (the first build compiles for a few minutes; full log in build/install.log)"
	@$(PYTHON) -m pip install -v --no-build-isolation --disable-pip-version-check \
	    --config-settings=build-dir=build/wheel $(if $(CCACHE),--config-settings=cmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache) . \
	    2>&1 | tee build/install.log \
	  | { grep --line-buffered -E '^ *\[[0-9]+/[0-9]+\] (Building|Linking)' | sed -u 's/^ */   /' || true; } \
	  || { tail -n 40 build/install.log; echo "install failed: the whole log is build/install.log"; exit 1; }
	@echo "== installed kivo_native $$(cd /tmp && $(PYTHON) -c 'import kivo_native; print(kivo_native.__version__)')"

demo: install
	@echo "== kivo parse examples/service.kivo"
	@$(PYTHON) -m kivo parse examples/service.kivo
	@echo
	@echo "== kivo fmt examples/service.kivo"
	@$(PYTHON) -m kivo fmt examples/service.kivo
	@echo "== kivo resolve examples/active.kivo --env APP_PORT=9000"
	@$(PYTHON) -m kivo resolve examples/active.kivo --env APP_PORT=9000
	@echo

test: setup test-cpp test-python test-sanitize test-wheel test-fuzz-smoke

# One build with AddressSanitizer, UndefinedBehaviorSanitizer and leak detection serves the C++
# tests and the second run of the Python tests.
SANITIZE_FLAGS = -DKIVO_SANITIZE=ON -DKIVO_WERROR=ON -DKIVO_BUILD_TESTS=ON -DKIVO_BUILD_PYTHON=ON -DCMAKE_BUILD_TYPE=Debug
SANITIZE_ENV = UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

build-sanitize:
	cmake -S . -B build/asan $(PY_CMAKE_FLAGS) $(SANITIZE_FLAGS)
	cmake --build build/asan -j $(JOBS)

test-cpp: build-sanitize
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 $(SANITIZE_ENV) \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS)
	@scripts/skip-reasons.sh build/asan

test-python: install
	$(PYTHON) -m pytest -q -rs tests/python

# The extension of the sanitizer build; the interpreter itself is not instrumented, so the
# runtime is preloaded and leak checking (which would report the interpreter's own) is off.
test-sanitize: build-sanitize
	LD_PRELOAD="$(ASAN_LIBS)" ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 $(SANITIZE_ENV) \
	  PYTHONPATH=$(CURDIR)/build/asan/bindings/python:$(CURDIR)/python \
	  $(PYTHON) -m pytest -q -rs -p no:cacheprovider tests/python

# An sdist, a wheel built from it, the wheel repaired into a manylinux wheel that carries its
# shared libraries, installed and used in a fresh virtual environment.
test-wheel: setup
	scripts/test-wheel.sh

bench: install
	scripts/setup.sh --bench
	$(PYTHON) bench/bench_parse.py
	$(PYTHON) bench/bench_active.py
	$(PYTHON) bench/bench_binary.py
	$(PYTHON) bench/bench_kivol.py
	$(PYTHON) bench/bench_diff.py
	$(PYTHON) bench/bench_kivol_arrow.py --dask
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DKIVO_BUILD_BENCH=ON -DKIVO_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench -j $(JOBS) --target parse_bench kivol_bench wasm_bench
	build/bench/bench/parse_bench 10
	build/bench/bench/kivol_bench
	for m in fib sieve copy; do wat2wasm bench/wasm/$$m.wat -o build/bench/$$m.wasm; done
	wat2wasm tests/cpp/wasm/plugins/echo.wat -o build/bench/echo.wasm
	build/bench/bench/wasm_bench build/bench/echo.wasm build/bench/fib.wasm build/bench/sieve.wasm build/bench/copy.wasm

# Every fuzz target for FUZZ_SECONDS each (make fuzz FUZZ_SECONDS=1800 for a long run);
# make test runs a short smoke of each.
FUZZ_SECONDS ?= 300
fuzz: setup
	scripts/fuzz.sh $(FUZZ_SECONDS)

test-fuzz-smoke: setup
	FUZZ_SEED=1 KIVO_WERROR=ON scripts/fuzz.sh 10

clean:
	rm -rf build
