# Runs `compare` on `cases` consecutive seeds and fails listing the seeds of
# the cases that differ.
expect_agreement <- function(compare, cases, what) {
  first <- as.integer(Sys.getenv("QUILLOT_FUZZ_SEED", "20261215"))
  saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (!is.null(saved)) assign(".Random.seed", saved, envir = globalenv()))

  differences <- character()
  for (seed in first + seq_len(cases) - 1L) {
    d <- compare(seed)
    if (!is.null(d)) differences <- c(differences, d)
  }
  expect(
    length(differences) == 0,
    sprintf(
      paste0("%d of %d cases differ; replay one with %s(<seed>) after ",
        "library(quillot) and sourcing tests/testthat/helper-*.R:\n%s"),
      length(differences), cases, deparse(substitute(compare)),
      paste(head(differences, 20), collapse = "\n")
    )
  )
  succeed(sprintf("%d random %s agree", cases, what))
}

test_that("the routine agrees with its model on random inputs", {
  expect_agreement(fuzz_compare, fuzz_cases(), "inputs")
})

test_that("the routine agrees with its model on .SD in grouped data.table calls", {
  skip_if_not_installed("data.table")
  expect_agreement(fuzz_sd_compare, max(1L, fuzz_cases() %/% 10L),
    "grouped calls")
})

test_that("columns stay themselves when a calling handler changes the table mid-call", {
  skip_if_no_inplace()
  expect_agreement(fuzz_handler_check, max(1L, fuzz_cases() %/% 10L),
    "calls with a changing table")
})
