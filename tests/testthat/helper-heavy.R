# How heavy the heavy tests run. In full where NOT_CRAN is "true", as
# testthat's skip_on_cran() reads it (make test sets it): ten thousand fuzz
# cases, gctorture, hundreds of repeats of each failing call. Elsewhere, on
# CRAN's machines among them, a light version that still reaches every kind
# of input: a few hundred fuzz cases, enough repeats to see the heap grow, no
# gctorture. QUILLOT_FUZZ_CASES, QUILLOT_FAULT_REPEATS and QUILLOT_GCTORTURE
# ("true" or "false") override either.

full_suite <- function() identical(Sys.getenv("NOT_CRAN"), "true")

heavy_count <- function(variable, full, light) {
  value <- Sys.getenv(variable)
  if (nzchar(value)) return(as.integer(value))
  if (full_suite()) full else light
}

fuzz_cases <- function() heavy_count("QUILLOT_FUZZ_CASES", 10000L, 500L)

# 100 is the fewest at which test-faults.R measures the heap.
fault_repeats <- function() heavy_count("QUILLOT_FAULT_REPEATS", 300L, 100L)

skip_unless_gctorture <- function() {
  switch(Sys.getenv("QUILLOT_GCTORTURE"),
    true = invisible(TRUE),
    false = skip("gctorture switched off for this run (QUILLOT_GCTORTURE=false)"),
    skip_if_not(full_suite(),
      "gctorture is slow and runs only with NOT_CRAN=true (make test sets it)")
  )
}
