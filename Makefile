# Ondira: `make run` builds everything and starts the app; `make test` runs
# every test suite. Both install what they need first (make deps).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench clean install deb windows

all: build

deps:
	@bash deps/install.sh

build: deps
	@cd ui && npm run build --silent
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display found: starting Ondira headless (commands as JSON lines on standard input)."; \
	  exec ./$(BUILD)/ondira --headless; \
	fi; \
	exec ./$(BUILD)/ondira

test: deps
	@bash tests/run_all.sh

# Windows: build-win/ondira.exe (static, no DLL beside it; the core, --headless
# and the commands) and build-win/ondira-windows.zip holding it with its
# README, cross-built with mingw-w64 (libcrypto from Debian's OpenSSL source,
# built once into build-win/openssl/<version>).
windows: deps
	@cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-win -j $(JOBS) --target ondira ondira_zip
	@echo "build-win/ondira.exe and build-win/ondira-windows.zip"

# Installs under $(PREFIX) (entry, window, service, desktop entry, icons);
# DESTDIR is honoured.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages, in $(BUILD)/: ondira_<version>_<arch>.deb (no desktop
# library) and ondira-desktop_<version>_<arch>.deb (the window).
deb: build
	@cd $(BUILD) && cpack -G DEB

# One table from one run (needs root for the network namespaces); the lock
# keeps it from sharing the machine's port 4455 and namespaces with tests.
# flock itself holds it (-o): the benchmarks and the daemons they start get
# no descriptor of it, so none left running can keep the machine locked.
bench: build
	@flock -o /tmp/ondira-machine.lock bash bench/report.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win
