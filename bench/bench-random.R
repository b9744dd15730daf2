# Times quillotRandom() against broom.mixed::tidy(fit, effects = "ran_pars")
# on lme4's sleepstudy fit (goal: at most 0.1 of tidy()'s time) and on an
# lme fit, and on the README's Theoph nlme fit, for which broom.mixed gives
# no ran_pars, against nlme::intervals(fit, which = "var-cov"), whose bounds
# it gives; with the internal nlme_varcov() alone, which quillotTable()'s
# residual rows can use.
#
# As in bench-table.R, the contenders run in interleaved rounds (A, B, B, A,
# ...) on the same fit (fits are not changed by the calls). In each round
# bench::mark() makes a batch of calls of one contender, the garbage
# collections they cause included, and gives their median. A time is the
# median of the rounds' medians; a ratio the median of the per-round ratios.
#
# `make bench` runs it after bench-table.R; alone, `Rscript
# bench/bench-random.R` (with quillot, nlme, lme4, broom.mixed and bench
# installed). It writes its section of bench/RESULTS.md, replacing the one
# there and keeping the rest.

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

# ---- the fits -------------------------------------------------------------------

fit_lmer <- lmer(Reaction ~ Days + (Days | Subject), sleepstudy)
fit_lme <- lme(distance ~ age, Orthodont, random = ~ age | Subject)
# The README's fit: random effects on lKa and lCl.
fit_nlme <- nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
  fixed = lKe + lKa + lCl ~ 1, random = pdDiag(lKa + lCl ~ 1),
  start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))

# ---- timing ---------------------------------------------------------------------

# Seconds per call, one row per round, one column per contender (a list of
# functions without arguments); `batch` calls per round and contender.
race <- function(contenders, batch) {
  for (f in contenders) f() # loads what each needs before the clock runs
  times <- matrix(NA_real_, rounds, length(contenders),
    dimnames = list(NULL, names(contenders)))
  for (r in seq_len(rounds)) {
    order <- if (r %% 2 == 1) seq_along(contenders) else rev(seq_along(contenders))
    for (j in order) {
      m <- mark(contenders[[j]](), iterations = batch[[j]], check = FALSE,
        filter_gc = FALSE, memory = FALSE)
      times[r, j] <- as.numeric(m$median)
    }
  }
  times
}


# ---- the comparisons ------------------------------------------------------------

nlme_varcov <- quillot:::nlme_varcov
comparisons <- list(
  list(fit = "lme4: lmer(Reaction ~ Days + (Days | Subject), sleepstudy)",
    other = "`broom.mixed::tidy(fit, effects = \"ran_pars\")`", goal = goal,
    contenders = list(quillot = function() quillotRandom(fit_lmer),
      other = function() tidy(fit_lmer, effects = "ran_pars"))),
  list(fit = "nlme: lme(distance ~ age, Orthodont, random = ~ age | Subject)",
    other = "`broom.mixed::tidy(fit, effects = \"ran_pars\", conf.int = TRUE)`",
    goal = NA,
    contenders = list(quillot = function() quillotRandom(fit_lme),
      other = function() tidy(fit_lme, effects = "ran_pars", conf.int = TRUE))),
  list(fit = "nlme: Theoph, SSfol, random effects on lKa and lCl",
    other = "`nlme::intervals(fit, which = \"var-cov\")`", goal = NA,
    contenders = list(quillot = function() quillotRandom(fit_nlme),
      other = function() intervals(fit_nlme, which = "var-cov"))),
  list(fit = "nlme: Theoph, SSfol, random effects on lKa and lCl",
    other = "`nlme::intervals(fit, which = \"var-cov\")`", goal = NA,
    contenders = list(quillot = function() nlme_varcov(fit_nlme, 0.95),
      other = function() intervals(fit_nlme, which = "var-cov")),
    quillot = "`nlme_varcov(fit, 0.95)` (internal)")
)
versus <- do.call(rbind, lapply(comparisons, function(cmp) {
  cat(cmp$fit, "\n")
  times <- race(cmp$contenders, list(quillot = 200L, other = 20L))
  data.frame(fit = cmp$fit,
    quillot = if (is.null(cmp$quillot)) "`quillotRandom(fit)`" else cmp$quillot,
    other = cmp$other, t_quillot = median(times[, "quillot"]),
    t_other = median(times[, "other"]),
    ratio = median(times[, "quillot"] / times[, "other"]), goal = cmp$goal)
}))
versus$met <- versus$ratio <= versus$goal
print(versus[, c("quillot", "t_quillot", "t_other", "ratio", "met")])

# What broom.mixed gives for the nlme fit: no rows, and a warning.
broom_warning <- "none"
broom_nlme <- withCallingHandlers(tidy(fit_nlme, effects = "ran_pars"),
  warning = function(w) {
    broom_warning <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })

# Where quillotRandom() and tidy() both give a figure, whether they agree.
agree <- function(tb, td, bounds) {
  # tidy() lists a term's SDs and correlations in another order: each row
  # is matched with tidy()'s nearest estimate, and its bounds taken with it.
  at <- vapply(tb$Estimate, function(e) which.min(abs(td$estimate - e)), 1L)
  ok <- isTRUE(all.equal(tb$Estimate, td$estimate[at]))
  if (bounds) {
    given <- !is.na(td$conf.low[at])
    ok <- ok &&
      isTRUE(all.equal(tb[["CI Lower"]][given], td$conf.low[at][given])) &&
      isTRUE(all.equal(tb[["CI Upper"]][given], td$conf.high[at][given]))
  }
  ok
}
agree_lmer <- agree(quillotRandom(fit_lmer), tidy(fit_lmer, effects = "ran_pars"),
  FALSE)
agree_lme <- agree(quillotRandom(fit_lme), tidy(fit_lme, effects = "ran_pars",
  conf.int = TRUE), TRUE)
cat("lmer estimates agree:", agree_lmer, "; lme estimates and bounds agree:",
  agree_lme, "\n")

# ---- RESULTS.md -------------------------------------------------------------------

heading <- "## quillotRandom() against broom.mixed::tidy()"
section <- c(
  heading,
  "",
  sprintf(paste(
    "Recorded %s on %s, R %s, nlme %s, lme4 %s, broom.mixed %s, bench %s; %d",
    "interleaved rounds on the same fit, each a bench::mark() of 200 calls of",
    "quillot's function and 20 of the other, garbage collections included;",
    "medians of the rounds' medians and of the per-round ratios.",
    "`bench/bench-random.R`, run by `make bench`."),
    format(Sys.time(), "%Y-%m-%d"), Sys.info()[["machine"]], getRversion(),
    packageVersion("nlme"), packageVersion("lme4"),
    packageVersion("broom.mixed"), packageVersion("bench"), rounds),
  "",
  "| fit | quillot | time | compared with | time | ratio | goal | met |",
  "|---|---|---|---|---|---|---|---|",
  # A "|" in a cell would end it.
  sprintf("| %s | %s | %s | %s | %s | %.3f | %s | %s |",
    gsub("|", "\\|", versus$fit, fixed = TRUE),
    versus$quillot, vapply(versus$t_quillot, fmt, ""), versus$other,
    vapply(versus$t_other, fmt, ""), versus$ratio,
    ifelse(is.na(versus$goal), "-", sprintf("<= %.1f", versus$goal)),
    ifelse(is.na(versus$goal), "-", ifelse(versus$met, "yes", "**no**"))),
  "",
  paste0(
    "Where both give a figure: on the lmer fit, the same estimates ",
    if (agree_lmer) "(all.equal())" else "(**not all**)",
    ", and neither gives bounds; on the lme fit, the same estimates and, ",
    "where tidy() gives them, the same bounds ",
    if (agree_lme) "(all.equal())" else "(**not all**)",
    ", but tidy() gives no bounds for the residual SD, which ",
    "quillotRandom() takes from intervals(). For the Theoph nlme fit ",
    "(class \"nlme\"), broom.mixed gives ", nrow(broom_nlme), " rows and the ",
    "warning \"", broom_warning, "\": there is nothing to time it against, ",
    "so quillotRandom() is timed against intervals(), whose estimates and ",
    "bounds it gives, and nlme_varcov(), the internal function behind it, ",
    "alone.")
)

path <- write_section(out_dir, heading, section)
cat(sprintf("\nwrote the quillotRandom() section of %s\n", path))
if (!all(versus$met, na.rm = TRUE)) {
  cat("quillotRandom() missed its goal; see RESULTS.md\n")
}
