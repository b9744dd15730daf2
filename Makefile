# Developer commands. `make demo` and `make test` set the machine up first.
LIB := $(CURDIR)/.lib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: setup install demo test check valgrind sanitize bench callgrind docs clean

setup:
	@bash tools/setup.sh

install: setup
	@mkdir -p $(LIB)
	R CMD INSTALL --preclean --library=$(LIB) .

demo: install
	@Rscript tools/demo.R

# R CMD check --as-cran with the whole test suite, then the suite again under
# valgrind.
test: setup
	@bash tools/check.sh check
	@$(MAKE) --no-print-directory valgrind

check: setup
	@bash tools/check.sh check

valgrind: install
	@bash tools/valgrind.sh

sanitize: setup
	@bash tools/sanitize.sh

# Timings against a floor and plain R; writes bench/RESULTS.md and the plot.
bench: install
	@bash tools/setup.sh --bench
	@Rscript bench/bench.R

# Instructions per call, floor against routine; writes bench/CALLGRIND.md.
callgrind: install
	@bash bench/callgrind.sh

# Regenerates src/RcppExports.cpp, R/RcppExports.R, NAMESPACE and man/.
docs:
	Rscript -e 'Rcpp::compileAttributes(".")' \
	        -e 'roxygen2::roxygenise(load_code = "source")'

clean:
	rm -rf $(LIB) .lib-sanitize check src/*.o src/*.so
