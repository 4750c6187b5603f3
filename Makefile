# The two commands of README.md: `make run [ARGS=...]` and `make test`; also
# `make install [PREFIX=...] [DESTDIR=...]` and `make package` (.deb files in
# build/).
JOBS ?= 2
CTEST_JOBS ?= 4
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all deps build run install package test test-plain test-asan test-tsan bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHOSTID_WERROR=ON
	cmake --build build -j $(JOBS)

# The tool's exit status is the kind found (3, 4) or a result code: show it
# rather than let make report it as a failure.
run: build
	@./build/bin/get_hostid $(ARGS); echo "(get_hostid exit status: $$?)"

# The prefix is the one configured (/usr/local unless CMAKE_INSTALL_PREFIX was
# given) or PREFIX; DESTDIR stages the install under another root.
install: build
	DESTDIR="$(DESTDIR)" cmake --install build $(if $(PREFIX),--prefix "$(PREFIX)")

# The Debian packages: the tool, and a runtime and a -dev package per library.
package: build
	cd build && cpack -G DEB

# Every test, then again under ASan+UBSan (with the fuzz targets), then the
# threaded code under TSan.
test: test-plain test-asan test-tsan

test-plain: build
	cd build && ctest --output-on-failure -j $(CTEST_JOBS)

test-asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DHOSTID_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DHOSTID_SANITIZE=address,undefined -DHOSTID_FUZZ=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(CTEST_JOBS)

test-tsan: deps
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DHOSTID_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DHOSTID_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(CTEST_JOBS) -L threads

bench: build
	cmake --build build -j $(JOBS) --target benchmarks
	bash bench/run_all.sh build

clean:
	rm -rf build
