# Top-level entry points. `make test` is what CI runs.
JOBS ?= $(shell nproc)
NATIVE := build
ASAN := build-asan
WIN32 := build-win32
CMAKE_NATIVE := cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release
CMAKE_ASAN := cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DIXO_SANITIZE=ON
CMAKE_WIN32 := cmake -S . -B $(WIN32) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps native asan win32 test test-native test-asan test-win32 test-package dist-win32 \
  demo bench clean

all: native win32

deps:
	bash tools/deps.sh

# Runs deps only when something it installs is missing.
.PHONY: .deps-checked
.deps-checked:
	@bash tools/deps.sh --check >/dev/null 2>&1 || bash tools/deps.sh

native: .deps-checked
	$(CMAKE_NATIVE) >/dev/null
	cmake --build $(NATIVE) -j$(JOBS)

asan: .deps-checked
	$(CMAKE_ASAN) >/dev/null
	cmake --build $(ASAN) -j$(JOBS)

win32: .deps-checked
	$(CMAKE_WIN32) >/dev/null
	cmake --build $(WIN32) -j$(JOBS)

test-native: native
	cd $(NATIVE) && ctest --output-on-failure -j$(JOBS)

test-asan: asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(JOBS)

test-win32: win32
	bash tests/win32/run.sh $(WIN32)

# The Windows zip, ridoru32-VERSION-win32.zip in $(WIN32)/.
dist-win32: win32
	cmake --build $(WIN32) --target dist

# The deliverables as a host developer takes them: the install tree of the
# native build and the Windows zip (tests/package/run.sh). It shares the Wine
# prefix of test-win32, so it runs after it.
test-package: native dist-win32
	bash tests/package/run.sh $(NATIVE) $(WIN32)

test: test-native test-asan test-win32 test-package

demo: native
	bash tools/demo.sh $(NATIVE)

bench: native
	bash bench/run.sh $(NATIVE)

clean:
	rm -rf $(NATIVE) $(ASAN) $(WIN32)
