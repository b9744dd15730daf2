# Times quillotParFixedDf() against a floor (an empty routine behind the same
# generated .Call bracket) and against plain-R ways of doing the same work.
#
# How every figure is measured: the contenders run in interleaved rounds (A,
# B, A, B, ...) on fresh inputs made before the clock starts; in each round a
# contender normalises a batch of tables, one call each, and its time per call
# is the batch's time divided by the batch size. Results are dropped, and the
# garbage collection that the batch's allocations cause is included (a full
# collection runs before each batch, untimed). A time is the median of the
# rounds; a ratio is the median of the per-round ratios.
#
# Run with `make bench`; writes bench/RESULTS.md and bench/time-vs-rows.png.

suppressPackageStartupMessages({
  library(quillot)
  library(bench)
})

out_dir <- if (dir.exists("bench")) "bench" else "."
quick <- nzchar(Sys.getenv("QUILLOT_BENCH_QUICK"))
rounds <- if (quick) 5L else 21L

source(file.path(out_dir, "common.R"))

# ---- the contenders ---------------------------------------------------------

floor_sym <- compile_floor()
quillot_sym <- quillot:::`_quillot_quillotParFixedDf`

call_floor <- function(tables) for (tb in tables) .Call(floor_sym, tb, TRUE)
call_quillot <- function(tables) for (tb in tables) .Call(quillot_sym, tb, TRUE)
# What users call: the exported function around the routine.
call_exported <- function(tables) for (tb in tables) quillotParFixedDf(tb)
call_floor_false <- function(tables) {
  for (tb in tables) .Call(floor_sym, tb, FALSE)
}
call_quillot_false <- function(tables) {
  for (tb in tables) .Call(quillot_sym, tb, FALSE)
}
call_exported_false <- function(tables) {
  for (tb in tables) quillotParFixedDf(tb, FALSE)
}

# The fastest plain R I can write for the same result.
plain_r <- function(table, useRowNames = TRUE) {
  rows <- attr(table, "row.names")
  x <- unclass(table)
  pos <- match(known, names(x))
  for (k in which(!is.na(pos))) {
    col <- x[[pos[k]]]
    if (typeof(col) != "double") storage.mode(col) <- "double"
    if (k <= 2L) attr(col, "names") <- if (useRowNames) rows
    x[[pos[k]]] <- col
  }
  attr(x, "row.names") <- rows
  attr(x, "class") <- "data.frame"
  x
}
call_plain_r <- function(tables) for (tb in tables) plain_r(tb)

# What most data frame code would look like.
idiomatic <- function(df, useRowNames = TRUE) {
  for (nm in intersect(known, names(df))) df[[nm]] <- as.double(df[[nm]])
  for (nm in intersect(c("Estimate", "SE"), names(df))) {
    names(df[[nm]]) <- if (useRowNames) row.names(df)
  }
  class(df) <- "data.frame"
  df
}
call_idiomatic <- function(tables) for (tb in tables) idiomatic(tb)

# Only the coercion of the ten columns, nothing else.
call_coercion <- function(tables) {
  for (tb in tables) lapply(unclass(tb)[known], as.double)
}

# ---- timing -----------------------------------------------------------------

batch_time <- function(fun, tables) {
  gc(FALSE)
  start <- hires_time()
  fun(tables)
  as.numeric(hires_time() - start) / length(tables)
}

# Interleaved rounds of the contenders on fresh inputs. Returns per-call
# seconds, one row per round.
race <- function(contenders, make_inputs) {
  times <- matrix(NA_real_, rounds, length(contenders),
    dimnames = list(NULL, names(contenders)))
  for (r in seq_len(rounds)) {
    order <- if (r %% 2 == 1) seq_along(contenders) else rev(seq_along(contenders))
    for (j in order) {
      inputs <- make_inputs()
      times[r, j] <- batch_time(contenders[[j]], inputs)
      rm(inputs)
    }
  }
  times
}

median_ratio <- function(times, a, b) median(times[, a] / times[, b])

results <- list()
record <- function(goal, measured, limit, note = "") {
  results[[length(results) + 1]] <<- data.frame(
    goal = goal, measured = sprintf("%.2f", measured),
    limit = sprintf("%.2f", limit), pass = measured <= limit, note = note
  )
  cat(sprintf("%-62s %6.2f (limit %.2f) %s\n", goal, measured, limit,
    if (measured <= limit) "ok" else "MISSED"))
}
med <- function(t) apply(t, 2, median)

small_batch <- if (quick) 500L else 2000L
unshared_batch <- 10L
three <- list(floor = call_floor, routine = call_quillot,
  exported = call_exported)
three_false <- list(floor = call_floor_false, routine = call_quillot_false,
  exported = call_exported_false)

# The per-call table: each case, its batch size and its rounds.
cases <- list()
measure <- function(label, contenders, make_inputs, batch) {
  cat(label, "\n")
  times <- race(contenders, function() make_inputs(batch))
  cases[[label]] <<- list(times = times, batch = batch)
  times
}

t12 <- make_table(12)
t12_named <- make_table(12, named = TRUE)
big <- make_table(1e6)
big_named <- make_table(1e6, named = TRUE)
auto_small <- make_table(12, auto_rows = TRUE)
auto_big <- make_table(1e6, auto_rows = TRUE)

times_12n <- measure("12 rows, double, names already set", three,
  function(n) shallow_copies(t12_named, n), small_batch)
times_12 <- measure("12 rows, double, names set on shared columns (copied)",
  three, function(n) shallow_copies(t12, n), small_batch)
times_12u <- measure("12 rows, double, names set in place", three,
  function(n) unshared_copies(t12, n), small_batch)
big_n <- measure("1e6 rows, double, names already set", three,
  function(n) shallow_copies(big_named, n), small_batch)
small_u <- measure("12 rows, double, names set in place (batches of 10)",
  three, function(n) unshared_copies(t12, n), unshared_batch)
big_u <- measure("1e6 rows, double, names set in place (batches of 10)",
  three, function(n) unshared_copies(big, n), unshared_batch)
auto_small_f <- measure("12 rows, automatic row names, useRowNames = FALSE",
  three_false, function(n) shallow_copies(auto_small, n), small_batch)
auto_big_f <- measure("1e6 rows, automatic row names, useRowNames = FALSE",
  three_false, function(n) shallow_copies(auto_big, n), small_batch)
auto_small_t <- measure(
  "12 rows, automatic row names, named in place (batches of 10)", three,
  function(n) unshared_copies(auto_small, n), unshared_batch)
auto_big_t <- measure(
  "1e6 rows, automatic row names, named in place (batches of 10)", three,
  function(n) unshared_copies(auto_big, n), unshared_batch)

record("12 rows, double, names already set: routine / floor",
  median_ratio(times_12n, "routine", "floor"), 1.3)
record("12 rows, double, names set on shared columns: routine / floor",
  median_ratio(times_12, "routine", "floor"), 1.3)
record("12 rows, double, names set in place: routine / floor",
  median_ratio(times_12u, "routine", "floor"), 1.3)
# How many times longer the routine takes on the large table than on the
# small one.
growth <- function(large, small) {
  median(large[, "routine"]) / median(small[, "routine"])
}
record("1e6 / 12 rows, double, names already set", growth(big_n, times_12n),
  1.5)
record("1e6 / 12 rows, double, names set in place", growth(big_u, small_u),
  1.5)
record("1e6 / 12 rows, automatic row names, useRowNames = FALSE",
  growth(auto_big_f, auto_small_f), 1.5)
record("1e6 / 12 rows, automatic row names, named in place",
  growth(auto_big_t, auto_small_t), 1.5)

memory <- function(sym, table, flag = TRUE) {
  force(table)
  as.numeric(bench_memory(.Call(sym, table, flag))$mem_alloc)
}
mem_floor <- memory(floor_sym, shallow_copies(big_named, 1)[[1]])
mem_named <- memory(quillot_sym, shallow_copies(big_named, 1)[[1]])
mem_inplace <- memory(quillot_sym, unshared_copies(big, 1)[[1]])
mem_copied <- memory(quillot_sym, shallow_copies(big, 1)[[1]])
mem_auto <- memory(quillot_sym, shallow_copies(auto_big, 1)[[1]], FALSE)
mem_auto_named <- memory(quillot_sym, unshared_copies(auto_big, 1)[[1]])
record("1e6 rows, bytes allocated: routine (names already set) - floor",
  mem_named - mem_floor, 0)
record("1e6 rows, bytes allocated: routine (named in place) - floor",
  mem_inplace - mem_floor, 0)
record("1e6 rows, automatic row names, bytes allocated: routine (FALSE) - floor",
  mem_auto - mem_floor, 0)

# ---- time against rows --------------------------------------------------------

# Ten integer columns, the case where the coercion is the work. Every figure
# of the report for integer columns comes from here, so table and plot agree.
cat("time against rows\n")
sizes <- c(12, 100, 1e3, 1e4, 1e5, 1e6)
scaling_batch <- function(n) {
  batch <- min(small_batch, max(3L, as.integer(2e5 / n)))
  if (n >= 1e5 || quick) batch <- min(batch, 5L)
  batch
}
scaling_contenders <- list(
  floor = call_floor, exported = call_exported, routine = call_quillot,
  plain_r = call_plain_r, idiomatic = call_idiomatic, coercion = call_coercion
)
scaling_times <- lapply(sizes, function(n) {
  template <- make_table(n, "integer")
  race(scaling_contenders, function() shallow_copies(template, scaling_batch(n)))
})
scaling <- do.call(rbind, Map(function(n, times) {
  data.frame(rows = n, contender = colnames(times), seconds = med(times))
}, sizes, scaling_times))
times_12i <- scaling_times[[1]]
times_bigi <- scaling_times[[length(sizes)]]
record("12 rows, integer: routine / floor",
  median_ratio(times_12i, "routine", "floor"), 1.5)
record("1e6 rows, integer: routine / bare coercion of the ten columns",
  median_ratio(times_bigi, "routine", "coercion"), 1.15)

png(file.path(out_dir, "time-vs-rows.png"), width = 720, height = 480)
cols <- c(exported = "#1b6ca8", plain_r = "#d1495b", idiomatic = "#edae49",
  coercion = "#66a182")
plot(NA, xlim = range(sizes), ylim = range(scaling$seconds * 1e6), log = "xy",
  xlab = "rows", ylab = "median time per call (microseconds)",
  main = "Normalising a table with ten integer summary columns")
for (cn in names(cols)) {
  s <- scaling[scaling$contender == cn, ]
  lines(s$rows, s$seconds * 1e6, type = "b", pch = 19, col = cols[[cn]], lwd = 2)
}
legend("topleft", legend = c("quillotParFixedDf()", "best plain R",
  "idiomatic data frame code", "lapply(cols, as.double) alone"), col = cols,
  lwd = 2, pch = 19, bty = "n")
invisible(dev.off())

# ---- report -------------------------------------------------------------------

goals <- do.call(rbind, results)
fmt <- function(s) {
  if (s >= 1e-3) sprintf("%.2f ms", s * 1e3) else sprintf("%.2f us", s * 1e6)
}
case_rows <- vapply(names(cases), function(label) {
  m <- med(cases[[label]]$times)
  sprintf("| %s | %s | %s | %s |", label, fmt(m[["floor"]]),
    fmt(m[["routine"]]), fmt(m[["exported"]]))
}, "")
int_row <- function(n, times) {
  m <- med(times)
  sprintf("| %s rows, integer%s | %s | %s | %s |", sub("e\\+0*", "e", format(n)),
    if (scaling_batch(n) != small_batch)
      sprintf(" (batches of %d)", scaling_batch(n)) else "",
    fmt(m[["floor"]]), fmt(m[["routine"]]), fmt(m[["exported"]]))
}
case_rows <- c(case_rows, int_row(12, times_12i), int_row(1e6, times_bigi))
alt <- med(times_12i)
bigi <- med(times_bigi)
missed <- goals[!goals$pass, ]
summary_lines <- c(
  "| per call (median) | floor | .Call routine | quillotParFixedDf() |",
  "|---|---|---|---|",
  unname(case_rows),
  "",
  sprintf(paste(
    "On 12 integer rows, quillotParFixedDf() takes %s, the best plain R",
    "%s and idiomatic data frame code %s. On 1e6 integer rows",
    "quillotParFixedDf() takes %s and `lapply(cols, as.double)` alone %s",
    "(the same runs as the table above and the times against rows)."),
    fmt(alt[["exported"]]), fmt(alt[["plain_r"]]), fmt(alt[["idiomatic"]]),
    fmt(bigi[["exported"]]), fmt(bigi[["coercion"]])),
  "",
  sprintf("Goals met: %d of %d.%s", sum(goals$pass), nrow(goals),
    if (nrow(missed)) paste0(" Missed: ", paste(sprintf("%s (%s, limit %s)",
      missed$goal, missed$measured, missed$limit), collapse = "; "), ".")
    else "")
)
lines_out <- c(
  "# Benchmark results",
  "",
  sprintf("Recorded %s on %s, R %s, %d cores; %d interleaved rounds per comparison.",
    format(Sys.time(), "%Y-%m-%d"), Sys.info()[["machine"]],
    getRversion(), parallel::detectCores(), rounds),
  paste("Each time is the median over the rounds of the time per call in a",
    "batch of fresh tables (2000 unless a batch size is given), results",
    "dropped, garbage collection during the batch included. Ratios are",
    "medians of per-round ratios. The floor is an empty routine behind the",
    "same generated .Call bracket; the routine is the bare .Call;",
    "quillotParFixedDf() is the exported function that users call."),
  "",
  summary_lines,
  "",
  "## Goals",
  "",
  "| comparison | measured | limit | met | note |",
  "|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %s | %s |", goals$goal, goals$measured, goals$limit,
    ifelse(goals$pass, "yes", "**no**"), goals$note),
  "",
  "## Memory",
  "",
  sprintf(paste(
    "Bytes allocated by one call of the routine on 1e6 rows: floor %.0f,",
    "names already set %.0f, naming unshared columns in place %.0f, naming",
    "columns shared with another table %.0f (two columns copied)."),
    mem_floor, mem_named, mem_inplace, mem_copied),
  sprintf(paste(
    "With automatic row names: %.0f bytes with useRowNames = FALSE, %.0f",
    "naming unshared columns in place (R's lazy names)."),
    mem_auto, mem_auto_named),
  "",
  "## Time against rows (ten integer summary columns)",
  "",
  "| rows | batch | floor | quillotParFixedDf() | .Call routine | best plain R | idiomatic | lapply(as.double) |",
  "|---|---|---|---|---|---|---|---|",
  vapply(sizes, function(n) {
    s <- scaling[scaling$rows == n, ]
    t <- setNames(s$seconds, s$contender)
    sprintf("| %g | %d | %s | %s | %s | %s | %s | %s |", n, scaling_batch(n),
      fmt(t[["floor"]]), fmt(t[["exported"]]), fmt(t[["routine"]]),
      fmt(t[["plain_r"]]), fmt(t[["idiomatic"]]), fmt(t[["coercion"]]))
  }, ""),
  "",
  "![time against rows](time-vs-rows.png)"
)
writeLines(lines_out, file.path(out_dir, "RESULTS.md"))
cat(sprintf("\nwrote %s\n", file.path(out_dir, "RESULTS.md")))

if (!all(goals$pass)) cat("some goals were missed; see RESULTS.md\n")

# quillotTable() and quillotRandom() against broom.mixed, the bootstrap and
# the tables of many fits, each in a section of RESULTS.md of its own.
source(file.path(out_dir, "bench-table.R"), local = new.env())
source(file.path(out_dir, "bench-random.R"), local = new.env())
source(file.path(out_dir, "bench-boot.R"), local = new.env())
source(file.path(out_dir, "bench-list.R"), local = new.env())
