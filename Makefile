# The two entry points of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

# A compiler cache when there is one (scripts/setup.sh installs ccache). It is looked up when the
# build is configured, after set-up has run, so that a first build on a new machine already goes
# through it (and a later one does not configure again for a launcher that has appeared). Its keys
# leave out this clone's folder (paths relative to the source folder, no working-folder hash), so
# that a fresh clone elsewhere on the same machine, as CI makes, reuses what earlier builds
# compiled. The cache itself stays where ccache keeps it, outside the clone. The sloppiness lets
# ccache cache the units that use a precompiled header.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
LAUNCHER = $$(command -v ccache || true)
CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_C_COMPILER_LAUNCHER=$(LAUNCHER) -DCMAKE_CXX_COMPILER_LAUNCHER=$(LAUNCHER)

.PHONY: setup configure build run test unit e2e bench install package check-package clean check-sanitize fuzz

setup:
	bash scripts/setup.sh

configure: setup
	$(CONFIGURE) -B $(BUILD) >/dev/null

# Everything: the program, the tests, the fuzz replays and the benchmarks.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and what it needs beside it (sidecars, resources).
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target norvel_app
	bash scripts/run.sh $(BUILD)/src/norvel

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	cd $(BUILD) && ctest --output-on-failure -L e2e

# ASan + UBSan over the whole program: every unit and end-to-end test, in a build of its own
# (without the benchmarks, which no test runs).
SANITIZE_BUILD ?= build-sanitize
check-sanitize: setup
	$(CONFIGURE) -B $(SANITIZE_BUILD) -DNORVEL_SANITIZE=address,undefined -DNORVEL_BENCH=OFF >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

# libFuzzer over every parser of outside input (clang-19); FUZZ_SECONDS per target.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	bash scripts/setup.sh fuzz
	$(CONFIGURE) -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DNORVEL_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	bash bench/run_all.sh $(BUILD)

# Installs under PREFIX (default /usr/local); DESTDIR stages the tree elsewhere.
PREFIX ?= /usr/local
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target norvel_app norvel_package_docs
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The Debian package (norvel4-desktop_<version>_amd64.deb in the build folder), and its checks:
# fields, files, lintian, the desktop entry, and an install into a plain bookworm.
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target norvel_app norvel_package_docs
	cd $(BUILD) && cpack -G DEB

check-package: package
	bash scripts/setup.sh package
	bash tests/packaging/check_deb.sh $(BUILD)

clean:
	rm -rf $(BUILD)
