# Front door: `make run` and `make test` install what is missing, build, then run.
# `make run` builds the executable alone; `make unit` runs the fast tests only;
# `make install` puts the stripped executable in $(PREFIX)/bin.
# The build's own lines go to stderr, so `make run ARGS="stats --json"` prints
# only the program's output on stdout.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?= pane
PREFIX ?= $(HOME)/.local
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps deps-run configure build run install test unit bench clean

deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps run

# A build folder made by `make run` or `make install` has the tests switched
# off (their packages may be missing); the test targets switch them on, and
# build the benchmarks too (not run) so that none of them falls out of step
# with the code.
$(BUILD)/build.ninja:
	@$(CONFIGURE) -DKELPYARD_TESTS=OFF >/dev/null

configure: deps
	@$(CONFIGURE) -DKELPYARD_TESTS=ON -DKELPYARD_BENCH=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) >&2

run: deps-run $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target kelpyard >&2
	@$(BUILD)/kelpyard $(ARGS)

install: deps-run $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target kelpyard >&2
	@cmake --install $(BUILD) --prefix "$(PREFIX)" --strip >&2
	@echo "Installed $(PREFIX)/bin/kelpyard"
	@case ":$$PATH:" in *":$(PREFIX)/bin:"*) ;; *) echo "Add $(PREFIX)/bin to PATH to run kelpyard by name.";; esac

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

unit: build
	@cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELPYARD_TESTS=OFF -DKELPYARD_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/*_bench; do echo "== $$b"; $$b; done

clean:
	@rm -rf $(BUILD) $(BUILD)-bench
