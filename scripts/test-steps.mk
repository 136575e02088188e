# The steps of scripts/test.sh and what each waits for. Make runs them, as many at once as the
# order allows, and its jobserver shares the cores among the builds (the recipes marked +):
#
#   make -f scripts/test-steps.mk -j JOBS --output-sync=target   (as scripts/test.sh runs it)
#
# Each recipe is scripts/test-step.sh, which records its step's result and always succeeds:
# a step that fails holds up only the steps ordered after it, and never stops them.

STEP := scripts/test-step.sh
PRESETS := default asan windows-x64 windows-x86
FUZZ := state faults trace capture
BUILDS := $(PRESETS:%=build-%) build-fuzz
# What keeps the cores busy: no case that times a run may run beside it.
HEAVY := $(BUILDS) repro-build $(FUZZ:%=fuzz-%) package-make

# In this order when the cores are few: the longest chain first (the Windows builds, their
# tests, the timing cases, the packages), the fuzzers and the first reproducibility build in
# the gaps.
all: format build-windows-x86 build-windows-x64 build-default build-asan build-fuzz \
     $(PRESETS:%=tests-%) package-make $(FUZZ:%=fuzz-%) repro-build $(PRESETS:%=timing-%) \
     packages reproducible
.PHONY: all format $(BUILDS) repro-build $(FUZZ:%=fuzz-%) $(PRESETS:%=tests-%) package-make \
        $(PRESETS:%=timing-%) packages reproducible

format:
	@$(STEP) $@

$(BUILDS) repro-build:
	+@$(STEP) $@

$(FUZZ:%=fuzz-%): build-fuzz
	@$(STEP) $@

$(PRESETS:%=tests-%): tests-%: build-%
	@$(STEP) $@
# files.owner_and_group_are_kept makes and removes the same users in both native builds.
tests-asan: tests-default

# The cases that time a run, one build at a time, once no build or fuzzer runs; each Windows
# build's after its other tests, whose Wine server they would otherwise stop.
timing-default: tests-default $(HEAVY)
timing-asan: tests-asan timing-default
timing-windows-x64: tests-windows-x64 timing-asan
timing-windows-x86: tests-windows-x86 timing-windows-x64
$(PRESETS:%=timing-%):
	@$(STEP) $@

# The packages are made (CPack) as soon as their builds are, beside the other tests. Their
# checks start and stop each Windows build's Wine server, so they come after every test of
# those builds; they are heavy work too (lintian, the examples built), so after the timing
# cases.
package-make: build-default build-windows-x64 build-windows-x86
	+@$(STEP) $@
packages: package-make timing-windows-x86
	+@$(STEP) $@

# The first build, made above, against the packages just made.
reproducible: repro-build packages
	+@$(STEP) $@
