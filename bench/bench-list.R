# Times the tables of a named list of 20 fits against the sum of the 20
# single calls (goal: at most 1.2 times), for quillotTable(),
# quillotRandom() and quillotModel(), on lmer and lme fits; and
# quillotFormat() of the 20 tables side by side, with their random effects
# and run rows (goal: under a tenth of a second). Calls alternate in
# rounds; medians. `make bench` runs it; alone, `Rscript bench/bench-list.R`
# with quillot, nlme, lme4 and bench installed. It writes its section of
# bench/RESULTS.md.

suppressPackageStartupMessages({
  library(quillot)
  library(nlme)
  library(lme4)
  library(bench)
})
out_dir <- if (dir.exists("bench")) "bench" else "."
source(file.path(out_dir, "common.R"))
quick <- nzchar(Sys.getenv("QUILLOT_BENCH_QUICK"))
rounds <- if (quick) 5L else 21L

# Twenty fits of each kind: the same model on bootstrap-like subsets, so
# that the fits differ as a model-development run's do.
set.seed(1)
subjects <- levels(sleepstudy$Subject)
lmers <- lapply(1:20, function(i) {
  keep <- sleepstudy$Subject %in% sample(subjects, 15)
  lmer(Reaction ~ Days + (Days | Subject), sleepstudy[keep, ])
})
names(lmers) <- sprintf("run%02d", 1:20)
ids <- levels(Orthodont$Subject)
lmes <- lapply(1:20, function(i) {
  keep <- Orthodont$Subject %in% sample(ids, 22)
  lme(distance ~ age, Orthodont[keep, ], random = ~ 1 | Subject)
})
names(lmes) <- names(lmers)

race <- function(list_call, single_call, batch) {
  times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("list", "single")))
  for (r in seq_len(rounds)) {
    order <- if (r %% 2 == 1) 1:2 else 2:1
    for (j in order) {
      f <- if (j == 1L) list_call else single_call
      m <- mark(f(), iterations = batch, check = FALSE, filter_gc = FALSE,
        memory = FALSE)
      times[r, j] <- as.numeric(m$median)
    }
  }
  times
}

cases <- list()
for (kind in c("lmer", "lme")) {
  fits <- if (kind == "lmer") lmers else lmes
  for (fun in c("quillotTable", "quillotRandom", "quillotModel")) {
    f <- get(fun)
    cat(kind, fun, "\n")
    t <- race(function() f(fits), function() for (x in fits) f(x), 5L)
    cases[[length(cases) + 1L]] <- data.frame(fits = kind, fun = fun,
      list = median(t[, "list"]), single = median(t[, "single"]),
      ratio = median(t[, "list"] / t[, "single"]))
  }
}
lists <- do.call(rbind, cases)
lists$met <- lists$ratio <= 1.2
print(lists)

tables <- quillotTable(lmes)
random <- quillotRandom(lmes)
models <- quillotModel(lmes)
fmt_times <- vapply(list(
  alone = function() quillotFormat(split(tables[-(1:2)], tables$Model)),
  stacked = function() quillotFormat(tables, random = random, models = models)
), function(f) {
  f()
  as.numeric(mark(f(), iterations = 20L, check = FALSE, memory = FALSE)$median)
}, 0)
print(fmt_times)

heading <- "## Tables of many fits"
section <- c(
  heading,
  "",
  sprintf(paste(
    "Recorded %s on %s, R %s, nlme %s, lme4 %s; %d alternating rounds of",
    "5 calls, medians. Twenty fits of each kind: lmer(Reaction ~ Days +",
    "(Days | Subject)) and lme(distance ~ age, random = ~ 1 | Subject) on",
    "subsets of sleepstudy and Orthodont. `bench/bench-list.R`, run by",
    "`make bench`."),
    format(Sys.time(), "%Y-%m-%d"), Sys.info()[["machine"]], getRversion(),
    packageVersion("nlme"), packageVersion("lme4"), rounds),
  "",
  "| fits | function | named list of 20 | 20 single calls | ratio | goal | met |",
  "|---|---|---|---|---|---|---|",
  sprintf("| %s | `%s()` | %s | %s | %.3f | <= 1.2 | %s |", lists$fits,
    lists$fun, vapply(lists$list, fmt, ""), vapply(lists$single, fmt, ""),
    lists$ratio, ifelse(lists$met, "yes", "**no**")),
  "",
  sprintf(paste(
    "`quillotFormat()` of the 20 lme tables side by side: %s (a named list",
    "of the tables alone), %s (the stacked table with its random effects",
    "and run rows); goal under 100 ms: %s."),
    fmt(fmt_times[["alone"]]), fmt(fmt_times[["stacked"]]),
    if (max(fmt_times) < 0.1) "met" else "**missed**")
)
path <- write_section(out_dir, heading, section)
cat(sprintf("\nwrote the section of many fits of %s\n", path))
