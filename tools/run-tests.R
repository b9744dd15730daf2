# Runs the test suite against the installed package, outside R CMD check
# (used by `make valgrind` and `make sanitize`).
library(testthat)
library(quillot)
results <- test_dir(
  "tests/testthat", package = "quillot", load_package = "installed",
  reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = FALSE
)
counts <- as.data.frame(results)
failed <- sum(counts$failed) + sum(counts$error)
cat(sprintf(
  "testthat: %d passed, %d failed, %d skipped\n",
  sum(counts$nb) - sum(counts$failed) - sum(counts$skipped), failed,
  sum(counts$skipped)
))
quit(status = if (failed > 0) 1 else 0)
