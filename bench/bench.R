# Times quillotParFixedDf() against a floor (an empty routine behind the same
# generated .Call bracket) and against plain-R ways of doing the same work.
#
# These machines are noisy, so absolute times mean little: every comparison
# runs in interleaved rounds (A, B, A, B, ...) and reports the median of the
# per-round ratios. The routine changes its input, so every call gets a fresh
# table, made before the clock starts.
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
# How many times longer quillot takes on the large table than on the small.
growth <- function(large, small) {
  median(large[, "quillot"]) / median(small[, "quillot"])
}
us <- function(s) sprintf("%.2f", s * 1e6)
ms <- function(s) sprintf("%.2f", s * 1e3)

results <- list()
record <- function(goal, measured, limit, note = "") {
  results[[length(results) + 1]] <<- data.frame(
    goal = goal, measured = sprintf("%.2f", measured),
    limit = sprintf("%.2f", limit), pass = measured <= limit, note = note
  )
  cat(sprintf("%-62s %6.2f (limit %.2f) %s\n", goal, measured, limit,
    if (measured <= limit) "ok" else "MISSED"))
}

small_batch <- if (quick) 500L else 2000L

# 1. A typical table, ten known columns already double.
cat("12 rows, doubles\n")
t12 <- make_table(12)
t12_named <- make_table(12, named = TRUE)
small <- list(floor = call_floor, quillot = call_quillot)
times_12 <- race(small, function() shallow_copies(t12, small_batch))
times_12n <- race(small, function() shallow_copies(t12_named, small_batch))
times_12u <- race(small, function() unshared_copies(t12, small_batch))
record("12 rows, double, names already set: quillot / floor",
  median_ratio(times_12n, "quillot", "floor"), 1.3)
record("12 rows, double, estimate columns named (copied): quillot / floor",
  median_ratio(times_12, "quillot", "floor"), 1.3,
  "the estimate columns are shared with the template, so they are copied")
record("12 rows, double, estimate columns named in place: quillot / floor",
  median_ratio(times_12u, "quillot", "floor"), 1.3)

# 2. The same table with integer columns.
cat("12 rows, integers\n")
t12i <- make_table(12, "integer")
times_12i <- race(small, function() shallow_copies(t12i, small_batch))
record("12 rows, integer: quillot / floor",
  median_ratio(times_12i, "quillot", "floor"), 1.5)

# The R alternatives on the small tables, for the summary.
alts <- list(
  quillot = call_quillot, plain_r = call_plain_r, idiomatic = call_idiomatic
)
times_alt <- race(alts, function() shallow_copies(t12i, small_batch / 10))

# 3. A million rows, already double: nothing may grow with the rows. Each
# comparison uses batches of the same size at both sizes.
cat("1e6 rows, doubles\n")
big <- make_table(1e6)
big_named <- make_table(1e6, named = TRUE)
big_n <- race(small, function() shallow_copies(big_named, small_batch))
unshared_batch <- 10L
small_u <- race(small, function() unshared_copies(t12, unshared_batch))
big_u <- race(small, function() unshared_copies(big, unshared_batch))
record("1e6 / 12 rows, double, names already set", growth(big_n, times_12n), 1.5)
record("1e6 / 12 rows, double, estimate columns named in place",
  growth(big_u, small_u), 1.5)

# 3b. Automatic row names: R stores c(NA, n) and hands out 1..n. With
# useRowNames = FALSE (names already absent) nothing is left to do; with TRUE
# the columns are named in place, which R does lazily.
cat("1e6 rows, automatic row names\n")
call_quillot_false <- function(tables) {
  for (tb in tables) .Call(quillot_sym, tb, FALSE)
}
auto_small <- make_table(12, auto_rows = TRUE)
auto_big <- make_table(1e6, auto_rows = TRUE)
without_names <- list(floor = call_floor, quillot = call_quillot_false)
auto_small_f <- race(without_names, function() shallow_copies(auto_small, small_batch))
auto_big_f <- race(without_names, function() shallow_copies(auto_big, small_batch))
auto_small_t <- race(small, function() unshared_copies(auto_small, unshared_batch))
auto_big_t <- race(small, function() unshared_copies(auto_big, unshared_batch))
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
record("1e6 rows, bytes allocated: quillot (names set) - floor",
  mem_named - mem_floor, 0)
record("1e6 rows, bytes allocated: quillot (named in place) - floor",
  mem_inplace - mem_floor, 0)
mem_auto <- memory(quillot_sym, shallow_copies(auto_big, 1)[[1]], FALSE)
mem_auto_named <- memory(quillot_sym, unshared_copies(auto_big, 1)[[1]])
record("1e6 rows, automatic row names, bytes allocated: quillot (FALSE) - floor",
  mem_auto - mem_floor, 0)

# 4. A million rows of integers: the coercion is the whole cost.
cat("1e6 rows, integers\n")
bigi <- make_table(1e6, "integer")
times_bigi <- race(list(quillot = call_quillot, coercion = call_coercion),
  function() shallow_copies(bigi, 3L))
record("1e6 rows, integer: quillot / bare coercion of the ten columns",
  median_ratio(times_bigi, "quillot", "coercion"), 1.15)

# ---- time against rows --------------------------------------------------------

cat("time against rows\n")
sizes <- c(12, 100, 1e3, 1e4, 1e5, 1e6)
scaling <- do.call(rbind, lapply(sizes, function(n) {
  template <- make_table(n, "integer")
  batch <- max(3L, as.integer(2e5 / n))
  if (n >= 1e5 || quick) batch <- min(batch, 5L)
  contenders <- list(
    quillot = call_quillot, plain_r = call_plain_r,
    idiomatic = call_idiomatic, coercion = call_coercion
  )
  times <- race(contenders, function() shallow_copies(template, batch))
  data.frame(rows = n, contender = names(contenders),
    seconds = apply(times, 2, median))
}))

png(file.path(out_dir, "time-vs-rows.png"), width = 720, height = 480)
cols <- c(quillot = "#1b6ca8", plain_r = "#d1495b", idiomatic = "#edae49",
  coercion = "#66a182")
plot(NA, xlim = range(sizes), ylim = range(scaling$seconds * 1e6), log = "xy",
  xlab = "rows", ylab = "median time per call (microseconds)",
  main = "Normalising a table with ten integer summary columns")
for (cn in names(cols)) {
  s <- scaling[scaling$contender == cn, ]
  lines(s$rows, s$seconds * 1e6, type = "b", pch = 19, col = cols[[cn]], lwd = 2)
}
legend("topleft", legend = c("quillot", "best plain R", "idiomatic data frame code",
  "lapply(cols, as.double) alone"), col = cols, lwd = 2, pch = 19, bty = "n")
invisible(dev.off())

# ---- report -------------------------------------------------------------------

goals <- do.call(rbind, results)
med <- function(t) apply(t, 2, median)
time_row <- function(label, times) {
  sprintf("| %s | %s us | %s us |", label, us(med(times)[["floor"]]),
    us(med(times)[["quillot"]]))
}
lines_out <- c(
  "# Benchmark results",
  "",
  sprintf("Recorded %s on %s, R %s, %d cores; %d interleaved rounds per comparison.",
    format(Sys.time(), "%Y-%m-%d"), Sys.info()[["machine"]],
    getRversion(), parallel::detectCores(), rounds),
  "Ratios are medians of per-round ratios; times are medians per call.",
  "",
  "## Goals",
  "",
  "| comparison | measured | limit | met | note |",
  "|---|---|---|---|---|",
  sprintf("| %s | %s | %s | %s | %s |", goals$goal, goals$measured, goals$limit,
    ifelse(goals$pass, "yes", "**no**"), goals$note),
  "",
  "## Times per call",
  "",
  "| table | floor | quillot |",
  "|---|---|---|",
  time_row("12 rows, double, names already set", times_12n),
  time_row("12 rows, double, names set on shared columns", times_12),
  time_row("12 rows, double, names set in place", times_12u),
  time_row("12 rows, integer", times_12i),
  time_row("1e6 rows, double, names already set", big_n),
  time_row(sprintf("12 rows, double, names set in place, batches of %d",
    unshared_batch), small_u),
  time_row(sprintf("1e6 rows, double, names set in place, batches of %d",
    unshared_batch), big_u),
  time_row("12 rows, automatic row names, useRowNames = FALSE", auto_small_f),
  time_row("1e6 rows, automatic row names, useRowNames = FALSE", auto_big_f),
  time_row(sprintf("12 rows, automatic row names, named in place, batches of %d",
    unshared_batch), auto_small_t),
  time_row(sprintf("1e6 rows, automatic row names, named in place, batches of %d",
    unshared_batch), auto_big_t),
  sprintf("| 1e6 rows, integer | | %s ms (bare coercion %s ms) |",
    ms(med(times_bigi)[["quillot"]]), ms(med(times_bigi)[["coercion"]])),
  "",
  sprintf(paste(
    "12 integer rows against R: quillot %s us, best plain R %s us,",
    "idiomatic data frame code %s us."),
    us(med(times_alt)[["quillot"]]), us(med(times_alt)[["plain_r"]]),
    us(med(times_alt)[["idiomatic"]])),
  "",
  sprintf(paste(
    "Bytes allocated by one call on 1e6 rows: floor %.0f, quillot with names",
    "already set %.0f, naming unshared columns in place %.0f, naming columns",
    "shared with another table %.0f (two columns copied)."),
    mem_floor, mem_named, mem_inplace, mem_copied),
  "",
  sprintf(paste(
    "With automatic row names on 1e6 rows: %.0f bytes with useRowNames = FALSE,",
    "%.0f naming unshared columns in place (R's lazy names)."),
    mem_auto, mem_auto_named),
  "",
  "## Time against rows (ten integer summary columns)",
  "",
  "| rows | quillot | best plain R | idiomatic | lapply(as.double) |",
  "|---|---|---|---|---|",
  vapply(sizes, function(n) {
    s <- scaling[scaling$rows == n, ]
    t <- setNames(s$seconds, s$contender)
    sprintf("| %g | %s us | %s us | %s us | %s us |", n, us(t[["quillot"]]),
      us(t[["plain_r"]]), us(t[["idiomatic"]]), us(t[["coercion"]]))
  }, ""),
  "",
  "![time against rows](time-vs-rows.png)"
)
writeLines(lines_out, file.path(out_dir, "RESULTS.md"))
cat(sprintf("\nwrote %s\n", file.path(out_dir, "RESULTS.md")))
if (!all(goals$pass)) cat("some goals were missed; see RESULTS.md\n")
