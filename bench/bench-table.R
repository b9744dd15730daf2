# Times quillotTable() against broom.mixed::tidy(fit, effects = "fixed",
# conf.int = TRUE) on the vignette's nlme fit and on lme4's sleepstudy fit,
# and what each accessor that such a table needs costs in its default and
# in its cheaper form.
#
# As in bench.R: the contenders run in interleaved rounds (A, B, B, A, ...);
# in each round a contender makes a batch of calls on the same fit (fits are
# not changed by the calls) and its time per call is the batch's time
# divided by the batch size. A time is the median of the rounds; a ratio the
# median of the per-round ratios.
#
# `make bench` runs it after bench.R; alone, `Rscript bench/bench-table.R`
# (with quillot, nlme, lme4, broom.mixed and bench installed). It writes its
# section of bench/RESULTS.md, replacing the one there and keeping the rest.

suppressPackageStartupMessages({
  library(quillot)
  library(nlme)
  library(lme4)
  library(broom.mixed)
  library(bench)
})

out_dir <- if (dir.exists("bench")) "bench" else "."
source(file.path(out_dir, "common.R"))
quick <- nzchar(Sys.getenv("QUILLOT_BENCH_QUICK"))
rounds <- if (quick) 5L else 21L
goal <- 0.1

# ---- the fits -----------------------------------------------------------------

# The vignette's first fit: Theoph, a random effect on every parameter.
fit_nlme <- nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
  fixed = lKe + lKa + lCl ~ 1, random = pdDiag(lKe + lKa + lCl ~ 1),
  start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
fit_lmer <- lmer(Reaction ~ Days + (Days | Subject), sleepstudy)

# ---- timing ---------------------------------------------------------------------

batch_time <- function(fun, n) {
  gc(FALSE)
  start <- hires_time()
  for (i in seq_len(n)) fun()
  as.numeric(hires_time() - start) / n
}

# Interleaved rounds; `contenders` is a list of functions without arguments
# and `batch` their batch sizes. Returns seconds per call, one row per round.
race <- function(contenders, batch) {
  for (f in contenders) f() # loads what each needs before the clock runs
  times <- matrix(NA_real_, rounds, length(contenders),
    dimnames = list(NULL, names(contenders)))
  for (r in seq_len(rounds)) {
    order <- if (r %% 2 == 1) seq_along(contenders) else rev(seq_along(contenders))
    for (j in order) times[r, j] <- batch_time(contenders[[j]], batch[[j]])
  }
  times
}


# ---- quillotTable() against broom.mixed ----------------------------------------

tables <- list(
  "nlme: Theoph, SSfol, random effect on every parameter" = list(
    quillot = function() quillotTable(fit_nlme, transform = exp),
    broom = function() tidy(fit_nlme, effects = "fixed", conf.int = TRUE)
  ),
  "lme4: lmer(Reaction ~ Days + (Days | Subject), sleepstudy)" = list(
    quillot = function() quillotTable(fit_lmer),
    broom = function() tidy(fit_lmer, effects = "fixed", conf.int = TRUE)
  )
)
versus <- lapply(names(tables), function(label) {
  cat(label, "\n")
  times <- race(tables[[label]], list(quillot = 100L, broom = 5L))
  data.frame(fit = label, quillot = median(times[, "quillot"]),
    broom = median(times[, "broom"]),
    ratio = median(times[, "quillot"] / times[, "broom"]))
})
versus <- do.call(rbind, versus)
versus$met <- versus$ratio <= goal
print(versus)

# Where both give a figure, whether they agree, column by column: on the
# fixed effects' rows, which are all that tidy(effects = "fixed") has.
agreement <- function(tb, td) {
  tb <- tb[match(td$term, row.names(tb)), ]
  pairs <- list(estimate = list(tb$Estimate, td$estimate),
    SE = list(tb$SE, td$std.error), "lower bound" = list(tb[["CI Lower"]], td$conf.low),
    "upper bound" = list(tb[["CI Upper"]], td$conf.high))
  ok <- vapply(pairs, function(p) isTRUE(all.equal(unname(p[[1]]), p[[2]])), NA)
  if (all(ok)) return("all the same")
  paste0(if (any(ok)) paste0("the same ", paste(names(pairs)[ok],
    collapse = ", "), " but "), "not the same ",
    paste(names(pairs)[!ok], collapse = ", "))
}
agree <- c(
  nlme = agreement(quillotTable(fit_nlme), tidy(fit_nlme, effects = "fixed",
    conf.int = TRUE)),
  lme4 = agreement(quillotTable(fit_lmer), tidy(fit_lmer, effects = "fixed",
    conf.int = TRUE))
)
print(agree)

# ---- the accessors --------------------------------------------------------------

# Each pair: the usual call and the cheaper form that quillotTable() uses,
# with a check that both give the same numbers.
re <- fit_nlme$modelStruct$reStruct[["Subject"]]
accessors <- list(
  list(fit = "lme4", what = "covariance of the fixed effects",
    usual = "vcov(fit)", cheap = "vcov(fit, correlation = FALSE)",
    used = FALSE,
    f_usual = function() vcov(fit_lmer),
    f_cheap = function() vcov(fit_lmer, correlation = FALSE),
    same = function() all.equal(as.matrix(vcov(fit_lmer)),
      as.matrix(vcov(fit_lmer, correlation = FALSE)))),
  list(fit = "lme4", what = "covariance of the fixed effects",
    usual = "vcov(fit, correlation = FALSE)",
    cheap = "sigma(fit)^2 * fit@pp$unsc()",
    f_usual = function() vcov(fit_lmer, correlation = FALSE),
    f_cheap = function() sigma(fit_lmer)^2 * fit_lmer@pp$unsc(),
    same = function() all.equal(as.matrix(vcov(fit_lmer, correlation = FALSE)),
      sigma(fit_lmer)^2 * fit_lmer@pp$unsc(), check.attributes = FALSE)),
  list(fit = "lme4", what = "random effects of the subjects",
    usual = "ranef(fit)", cheap = "ranef(fit, condVar = FALSE)",
    f_usual = function() ranef(fit_lmer),
    f_cheap = function() ranef(fit_lmer, condVar = FALSE),
    same = function() all.equal(ranef(fit_lmer)$Subject,
      ranef(fit_lmer, condVar = FALSE)$Subject, check.attributes = FALSE)),
  list(fit = "lme4", what = "SDs of the random effects",
    usual = "VarCorr(fit)", cheap = "VarCorr(fit)",
    f_usual = function() VarCorr(fit_lmer),
    f_cheap = function() VarCorr(fit_lmer),
    same = function() TRUE),
  list(fit = "lme4", what = "fixed effects",
    usual = "fixef(fit)", cheap = "fixef(fit)",
    f_usual = function() fixef(fit_lmer),
    f_cheap = function() fixef(fit_lmer),
    same = function() TRUE),
  list(fit = "nlme", what = "covariance of the fixed effects",
    usual = "vcov(fit)", cheap = "fit$varFix",
    f_usual = function() vcov(fit_nlme),
    f_cheap = function() fit_nlme$varFix,
    same = function() all.equal(unclass(vcov(fit_nlme)), fit_nlme$varFix,
      check.attributes = FALSE)),
  list(fit = "nlme", what = "degrees of freedom of the fixed effects",
    usual = "summary(fit)$tTable[, \"DF\"]", cheap = "fit$fixDF$X",
    f_usual = function() summary(fit_nlme)$tTable[, "DF"],
    f_cheap = function() fit_nlme$fixDF$X,
    same = function() all.equal(summary(fit_nlme)$tTable[, "DF"],
      fit_nlme$fixDF$X)),
  list(fit = "nlme", what = "random effects of the subjects",
    usual = "ranef(fit)", cheap = "fit$coefficients$random$Subject",
    f_usual = function() ranef(fit_nlme),
    f_cheap = function() fit_nlme$coefficients$random$Subject,
    same = function() all.equal(as.matrix(ranef(fit_nlme)),
      fit_nlme$coefficients$random$Subject, check.attributes = FALSE)),
  list(fit = "nlme", what = "SDs of the random effects",
    usual = "VarCorr(fit) (character)",
    cheap = "fit$sigma * sqrt(diag(pdMatrix(reStruct$Subject)))",
    f_usual = function() VarCorr(fit_nlme),
    f_cheap = function() fit_nlme$sigma * sqrt(diag(pdMatrix(re))),
    same = function() all.equal(
      as.numeric(VarCorr(fit_nlme)[c("lKe", "lKa", "lCl"), "StdDev"]),
      unname(fit_nlme$sigma * sqrt(diag(pdMatrix(re)))), tolerance = 1e-6)),
  list(fit = "nlme", what = "fixed effects",
    usual = "fixef(fit)", cheap = "fit$coefficients$fixed",
    f_usual = function() fixef(fit_nlme),
    f_cheap = function() fit_nlme$coefficients$fixed,
    same = function() all.equal(fixef(fit_nlme),
      fit_nlme$coefficients$fixed))
)
accessor_rows <- lapply(accessors, function(a) {
  cat(a$fit, a$usual, "\n")
  times <- race(list(usual = a$f_usual, cheap = a$f_cheap),
    list(usual = 50L, cheap = 50L))
  data.frame(fit = a$fit, what = a$what, usual = a$usual,
    t_usual = median(times[, "usual"]), cheap = a$cheap,
    t_cheap = median(times[, "cheap"]), same = isTRUE(a$same()),
    used = is.null(a$used))
})
accessor_rows <- do.call(rbind, accessor_rows)
print(accessor_rows[, c("fit", "usual", "t_usual", "cheap", "t_cheap", "same")])

# ---- RESULTS.md -------------------------------------------------------------------

heading <- "## quillotTable() against broom.mixed::tidy()"
section <- c(
  heading,
  "",
  sprintf(paste(
    "Recorded %s on %s, R %s, nlme %s, lme4 %s, broom.mixed %s; %d",
    "interleaved rounds, batches of 100 calls of quillotTable() and 5 of",
    "tidy() (50 of each accessor) on the same fit; medians of the time per",
    "call and of the per-round ratios. `bench/bench-table.R`, run by `make",
    "bench`."),
    format(Sys.time(), "%Y-%m-%d"), Sys.info()[["machine"]], getRversion(),
    packageVersion("nlme"), packageVersion("lme4"),
    packageVersion("broom.mixed"), rounds),
  "",
  paste("quillotTable() gives estimates, SEs, %RSE, back-transformed values,",
    "bounds, BSV, shrinkage and the residual error; tidy(fit, effects =",
    "\"fixed\", conf.int =",
    "TRUE) gives estimates, SEs, statistics, p-values and bounds. Where both",
    "give a figure, compared with all.equal():",
    paste0(paste(names(agree), agree, sep = ": ", collapse = "; "), "."),
    "(summary() of an nlme fit, which tidy() reads, scales the SEs of a",
    "maximum-likelihood fit by sqrt(N / (N - p)); vcov() and intervals(),",
    "as quillotTable(), do not.)"),
  "",
  sprintf("| fit | quillotTable() | broom.mixed::tidy() | ratio | goal | met |"),
  "|---|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %.3f | <= %.1f | %s |",
    gsub("|", "\\|", versus$fit, fixed = TRUE),
    vapply(versus$quillot, fmt, ""), vapply(versus$broom, fmt, ""),
    versus$ratio, goal, ifelse(versus$met, "yes", "**no**")),
  "",
  paste("What each accessor costs, as usually called and in a cheaper form;",
    "quillotTable() uses the cheaper form except where the last column says",
    "not (lme4's vcov() of an lmer fit: the form of the row below it)."),
  "",
  "| fit | what | usual call | time | cheaper form | time | same numbers | used |",
  "|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %s | `%s` | %s | `%s` | %s | %s | %s |", accessor_rows$fit,
    accessor_rows$what, accessor_rows$usual,
    vapply(accessor_rows$t_usual, fmt, ""), accessor_rows$cheap,
    vapply(accessor_rows$t_cheap, fmt, ""),
    ifelse(accessor_rows$same, "yes", "**no**"),
    ifelse(accessor_rows$used, "yes", "no"))
)

path <- write_section(out_dir, heading, section)
cat(sprintf("\nwrote the quillotTable() section of %s\n", path))
if (!all(versus$met)) cat("quillotTable() missed its goal; see RESULTS.md\n")
