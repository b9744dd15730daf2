# Runs the test suite against the installed package, outside R CMD check
# (used by `make valgrind` and `make sanitize`). QUILLOT_TESTS_SKIP, a
# regular expression, leaves out the test files whose names (without "test-"
# and ".R") it matches.
library(testthat)
library(quillot)
skip <- Sys.getenv("QUILLOT_TESTS_SKIP")
results <- test_dir(
  "tests/testthat", package = "quillot", load_package = "installed",
  reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = FALSE,
  filter = if (nzchar(skip)) skip, invert = nzchar(skip)
)
counts <- as.data.frame(results)
failed <- sum(counts$failed) + sum(counts$error)
cat(sprintf(
  "testthat: %d passed, %d failed, %d skipped\n",
  sum(counts$nb) - sum(counts$failed) - sum(counts$skipped), failed,
  sum(counts$skipped)
))
quit(status = if (failed > 0) 1 else 0)
