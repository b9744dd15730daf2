# Developer commands. `make demo` and `make test` set the machine up first.
LIB := $(CURDIR)/.lib
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))

.PHONY: setup install demo test docs clean

setup:
	@bash tools/setup.sh

install: setup
	@mkdir -p $(LIB)
	R CMD INSTALL --library=$(LIB) .

demo: install
	@Rscript tools/demo.R

test: setup
	@bash tools/check.sh check

# Regenerates src/RcppExports.cpp, R/RcppExports.R, NAMESPACE and man/.
docs:
	Rscript -e 'Rcpp::compileAttributes(".")' \
	        -e 'roxygen2::roxygenise(load_code = "source")'

clean:
	rm -rf $(LIB) check src/*.o src/*.so
