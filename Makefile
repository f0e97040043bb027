# Two commands do everything on a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench format clean install package

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh

test: build
	@bash scripts/test.sh

# The Linux layout: PREFIX (~/.local/opt/tavrin) holds <version>/ folders and the link `current`.
install: build
	@bash scripts/package.sh install $(BUILD) $(PREFIX)

# $(BUILD)/tavrin-<version>.tar.gz, to be signed with minisign -S and named in the update feed.
package: build
	@bash scripts/package.sh package $(BUILD)

bench: build
	@bash scripts/bench.sh

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
	@cd web && npx prettier --write . >/dev/null

clean:
	rm -rf $(BUILD) build-sanitize web/dist
