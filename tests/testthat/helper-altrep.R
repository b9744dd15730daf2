# lazy(x, f): x (double, logical or character) as an ALTREP object of the
# tests' own class, whose data access (its data, an element, a copy) first
# calls f(), as a package's lazily loaded column may run R code. Built from
# altrep/lazy.c with R CMD SHLIB on first use; skip_if_no_lazy() skips where
# that cannot be done (no compiler).

lazy_dll <- local({
  built <- NULL
  function() {
    if (is.null(built)) {
      built <<- FALSE
      dir <- tempfile("lazy")
      dir.create(dir)
      src <- file.path(dir, "lazy.c")
      file.copy(test_path("altrep", "lazy.c"), src)
      so <- file.path(dir, paste0("lazy", .Platform$dynlib.ext))
      out <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
        c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
        stdout = TRUE, stderr = TRUE))
      if (file.exists(so)) {
        dyn.load(so)
        built <<- TRUE
      }
    }
    built
  }
})

skip_if_no_lazy <- function() {
  skip_if_not(lazy_dll(), paste("the test ALTREP class (altrep/lazy.c)",
    "could not be built: no C compiler for R CMD SHLIB"))
}

lazy <- function(x, f) .Call("lazy_make", x, f, PACKAGE = "lazy")
