test_that("the routine agrees with its model on random inputs", {
  cases <- as.integer(Sys.getenv("QUILLOT_FUZZ_CASES", "10000"))
  first <- as.integer(Sys.getenv("QUILLOT_FUZZ_SEED", "20261215"))
  saved <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (!is.null(saved)) assign(".Random.seed", saved, envir = globalenv()))

  differences <- character()
  for (seed in first + seq_len(cases) - 1L) {
    d <- fuzz_compare(seed)
    if (!is.null(d)) differences <- c(differences, d)
  }
  expect(
    length(differences) == 0,
    sprintf(
      "%d of %d cases differ; replay one with fuzz_compare(<seed>):\n%s",
      length(differences), cases, paste(head(differences, 20), collapse = "\n")
    )
  )
  succeed(sprintf("%d random cases agree", cases))
})
