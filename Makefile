# Top-level commands. `make check` builds both platforms and runs every test; `make demo` runs the
# demonstration. Both install what they need first (scripts/install-deps).
.PHONY: check deps build native windows tsan release test demo dist bench fuzz format clean

PROGRAMS_WIN = build/windows/waveform/service/corvane-dv-waveform.exe \
               build/windows/updater/main/CorvaneSDRUpdater.exe

check: deps build
	scripts/check-pe $(PROGRAMS_WIN)
	scripts/run-tests

deps:
	scripts/install-deps

build: native windows tsan

native:
	cmake --preset native
	cmake --build --preset native

windows:
	cmake --preset windows
	cmake --build --preset windows

tsan:
	cmake --preset tsan
	cmake --build --preset tsan

release:
	cmake --preset release
	cmake --build --preset release

test:
	scripts/run-tests

demo: deps release
	scripts/demo

# The Windows package: build/dist/corvane-dv-<version>-win64.zip (its test runs in the windows suite).
dist: deps windows
	scripts/make-dist

bench: deps release
	scripts/install-deps --tools
	scripts/run-benchmarks

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
