# Shared by the tests of the tables of random effects (test-varcov-nlme.R,
# test-random.R): nlme::intervals() as rows, and standard errors by a
# numerical delta method through intervals() itself.

# These tests fit nlme and lme4 models and never reach quillot's compiled
# routine: under valgrind they would check nlme's and lme4's code, for
# minutes. tools/valgrind.sh sets QUILLOT_VALGRIND.
skip_under_valgrind <- function() {
  skip_if(identical(Sys.getenv("QUILLOT_VALGRIND"), "true"),
    "tables of random effects fit models only; not run under valgrind")
}

# intervals(fit, which = "var-cov") as rows in its own order, with columns
# Group, Term, Estimate, Lower and Upper; a random effect's "sd(x)" is
# written "x" and its "cor(x,y)" "Cor(x,y)", as quillot writes them.
intervals_rows <- function(fit, level = 0.95) {
  iv <- nlme::intervals(fit, level = level, which = "var-cov")
  rows <- list()
  add <- function(group, term, m) {
    rows[[length(rows) + 1L]] <<- data.frame(Group = group, Term = term,
      Estimate = m[, 2], Lower = m[, 1], Upper = m[, 3], row.names = NULL)
  }
  for (name in names(iv)) {
    x <- iv[[name]]
    if (name == "reStruct") {
      for (group in names(x)) {
        m <- as.matrix(x[[group]])
        add(group, sub("^cor\\(", "Cor(",
          sub("^sd\\((.*)\\)$", "\\1", rownames(m))), m)
      }
    } else if (name == "sigma") {
      add("Residual", "sigma", matrix(x, 1L))
    } else {
      add("Residual", rownames(x), x)
    }
  }
  do.call(rbind, rows)
}

# The delta-method SEs of f(intervals()' estimates), with the Jacobian of
# the back-transform by central differences (step h) of intervals()' own
# estimates, apVar's parameters moved one at a time.
intervals_se <- function(fit, f = identity, h = 1e-5) {
  av <- fit$apVar
  pars <- attr(av, "Pars")
  at <- function(p) {
    moved <- fit
    attr(moved$apVar, "Pars") <- p
    f(intervals_rows(moved)$Estimate)
  }
  jac <- vapply(seq_along(pars), function(i) {
    e <- replace(0 * pars, i, h)
    (at(pars + e) - at(pars - e)) / (2 * h)
  }, at(pars))
  jac <- matrix(jac, ncol = length(pars))
  sqrt(diag(jac %*% matrix(av, nrow(av)) %*% t(jac)))
}
