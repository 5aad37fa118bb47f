# make test : install everything on a fresh machine, build, run every test
# make demo : install everything and run the main job
# make demo-web : the main job, watched in a browser at WEB_GUI (host:port)
# make docs : build the user guide and the API reference into build/docs/html
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/wheel
JOBS := $(shell nproc)
SOURCES := $(shell find include engine src python -type f 2>/dev/null) \
           CMakeLists.txt pyproject.toml

WEB_GUI ?= 127.0.0.1:8888

.PHONY: test demo demo-web install system-packages cpp-test py-test docs bench clean

test: cpp-test docs py-test

demo: install
	$(PY) examples/demo.py

demo-web: install
	$(PY) examples/demo.py --web $(WEB_GUI)

install: $(VENV)/.installed

system-packages:
	@scripts/install-system-packages.sh

$(VENV)/.requirements: requirements.txt | system-packages
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --disable-pip-version-check -r requirements.txt
	touch $@

# The C++ build lives in $(BUILD_DIR) and is reused, so an install with no
# source change compiles nothing. An install builds the module alone (the C++
# tests and benchmarks are built by cpp-test and bench, in the same build
# directory). A first build takes minutes: it shows how far it is, a line per
# tenth of the steps and a line every half minute while a long step runs, and
# keeps its whole output in $(INSTALL_LOG), whose end is shown when it fails.
INSTALL_LOG := build/install.log
$(VENV)/.installed: $(VENV)/.requirements $(SOURCES)
	@mkdir -p build
	@echo "building lxkit2 (a first build takes several minutes; full output in $(INSTALL_LOG))"
	@CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -v --disable-pip-version-check \
	  --no-build-isolation --no-deps -C cmake.define.LXKIT2_BUILD_TESTS=ON -C build.targets=lxkit2 . 2>&1 \
	  | tee $(INSTALL_LOG) | $(PY) scripts/build-progress.py || { tail -n 60 $(INSTALL_LOG); exit 1; }
	touch $@

$(VENV)/.bench-requirements: requirements-bench.txt $(VENV)/.requirements
	$(PY) -m pip install -q --disable-pip-version-check -r requirements-bench.txt
	touch $@

cpp-test: install
	@echo "building the C++ tests (full output in build/lxkit2_cpp_tests.log)"
	@$(VENV)/bin/cmake --build $(BUILD_DIR) -j $(JOBS) --target lxkit2_cpp_tests 2>&1 \
	  | tee build/lxkit2_cpp_tests.log | $(PY) scripts/build-progress.py "building the C++ tests" \
	  || { tail -n 60 build/lxkit2_cpp_tests.log; exit 1; }
	$(VENV)/bin/ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 120 \
	  | grep -v -E '^ +Start |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed '

py-test: install
	$(PY) -m pytest -q tests

$(VENV)/.docs-requirements: requirements-docs.txt $(VENV)/.requirements
	$(PY) -m pip install -q --disable-pip-version-check -r requirements-docs.txt
	touch $@

# Warnings are errors: a reference to a name the module lacks, a missing
# included example or a docstring that does not parse fails the build. The
# reference is read from the installed module, so it is rebuilt afresh.
docs: install $(VENV)/.docs-requirements
	@rm -rf build/docs docs/api/generated
	$(PY) -m sphinx -q -W --keep-going -b html docs build/docs/html
	@echo "docs: build/docs/html/index.html"

bench: install $(VENV)/.bench-requirements
	$(VENV)/bin/cmake --build $(BUILD_DIR) -j $(JOBS)
	for b in $(BUILD_DIR)/bench_*; do $$b; done
	for b in bench/*.py; do $(PY) $$b; done

clean:
	rm -rf build $(VENV)
