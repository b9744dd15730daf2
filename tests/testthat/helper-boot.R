# Shared by the bootstrap's tests: runs without the warning that B is small
# (the tests keep B small on purpose), the L'Ecuyer-CMRG stream of
# replicate r computed by hand as ?quillotBoot documents it, and the
# caller's RNG state kept around a test.

boot_quiet <- function(expr) {
  withCallingHandlers(expr, quillot_few_replicates = function(w) {
    invokeRestart("muffleWarning")
  })
}

# Runs `draw()` and then puts the session's RNG back as it was.
keeping_rng <- function(draw) {
  old <- RNGkind()
  had <- exists(".Random.seed", envir = globalenv())
  saved <- if (had) get(".Random.seed", envir = globalenv())
  on.exit({
    RNGkind(old[1L], old[2L], old[3L])
    if (had) assign(".Random.seed", saved, envir = globalenv())
  })
  draw()
}

hand_stream <- function(seed, r) {
  keeping_rng(function() {
    set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
      sample.kind = "Rejection")
    s <- .Random.seed
    for (i in seq_len(r)) s <- parallel::nextRNGStream(s)
    s
  })
}

# Runs `draw` with .Random.seed set to replicate r's stream.
with_stream <- function(seed, r, draw) {
  s <- hand_stream(seed, r)
  keeping_rng(function() {
    assign(".Random.seed", s, envir = globalenv())
    draw()
  })
}

# The fixed effects' estimates of replicate r, by parameter.
replicate_estimates <- function(bt, r) {
  d <- as.data.frame(bt)
  d <- d[d$Replicate == r, ]
  stats::setNames(d$Estimate, d$Parameter)
}

# The three tables of a bootstrap, which comparisons between runs are made
# on.
boot_tables <- function(bt) {
  lapply(c(fixed = "fixed", random = "random", status = "status"),
    function(which) as.data.frame(bt, which = which))
}
