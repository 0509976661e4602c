# Front door: `make run` and `make test` install what is missing, build, then run.
# `make run` builds the executable alone; `make unit` runs the fast tests only.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?= pane

.PHONY: deps configure build run test unit bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kelpyard
	@$(BUILD)/kelpyard $(ARGS)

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
