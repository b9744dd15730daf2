# Developer commands. Each sets the machine up first: `make test` and the
# other checks with everything they need; `make install`, `make demo`,
# `make dist` and `make install-user` ask only for what building needs.
LIB := $(CURDIR)/.lib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: setup setup-install install demo test check valgrind sanitize bench callgrind docs site clean dist install-user

# Everything: building, the test suite, the checks, the site. `make site`
# sets SETUP, for itself and the targets it runs first, to ask only for what
# building and the site need.
setup:
	@bash tools/setup.sh $(SETUP)

# Building and installing only: R, Rcpp, and what the vignette builds with.
setup-install:
	@bash tools/setup.sh --install

install: setup-install
	@mkdir -p $(LIB)
	R CMD INSTALL --preclean --library=$(LIB) .

demo: install
	@Rscript tools/demo.R

# The source tarball, with its vignette built, as users and CRAN install it.
dist: setup-install
	R CMD build .

# Installs that tarball into R's user library (no root needed), where an
# ordinary R session finds it.
install-user: dist
	@lib=$$(env -u R_LIBS Rscript -e 'cat(path.expand(Sys.getenv("R_LIBS_USER")))'); \
	  mkdir -p "$$lib" && env -u R_LIBS R CMD INSTALL --library="$$lib" $$(ls -t quillot_*.tar.gz | head -n 1)

# On both cores (tools/test.sh): the tarball built once; R CMD check
# --as-cran on it with the whole test suite, while a plain user installs it
# as the README says and valgrind runs the suite against that install; that
# install checked as users see it (offline vignette), its library's R API,
# the site built from it and checked, and the demo without the test tools;
# the generated files and the rendered help page; the clang build with its
# tests and the MinGW-w64 compile.
test: setup
	@bash tools/test.sh

check: setup
	@bash tools/check.sh check

valgrind: setup install
	@bash tools/valgrind.sh

sanitize: setup
	@bash tools/sanitize.sh

# Timings against a floor and plain R; writes bench/RESULTS.md and the plot.
bench: SETUP = --bench
bench: setup install
	@Rscript bench/bench.R
	@bash bench/bench-slurm.sh

# Instructions per call, floor against routine; writes bench/CALLGRIND.md.
callgrind: setup install
	@bash bench/callgrind.sh

# The documentation site, in site/ (open site/index.html); built offline.
site: SETUP = --site
site: setup install
	@Rscript tools/site.R

# Regenerates src/RcppExports.cpp, R/RcppExports.R, NAMESPACE and man/.
docs:
	Rscript -e 'Rcpp::compileAttributes(".")' \
	        -e 'roxygen2::roxygenise(load_code = "source")'

clean:
	rm -rf $(LIB) .lib-sanitize .lib-clang check site src/*.o src/*.so quillot_*.tar.gz
