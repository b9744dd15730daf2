# One callgrind run: CALLS calls of the routine named by WHICH on a table of
# ROWS rows whose summary columns are TYPE ("double" or "integer"). NAMED=1
# gives the estimate columns the row names first; UNSHARED=1 makes every
# input's estimate columns its own; AUTO=1 gives automatic row names; FLAG=0
# calls with useRowNames = FALSE. Driven by bench/callgrind.sh.
library(quillot)
source("bench/common.R")
env <- function(name, default) Sys.getenv(name, default)

sym <- if (env("WHICH", "quillot") == "floor") compile_floor() else
  quillot:::`_quillot_quillotParFixedDf`
calls <- as.integer(env("CALLS", "2000"))
tb <- make_table(as.numeric(env("ROWS", "12")), env("TYPE", "double"),
  named = env("NAMED", "0") == "1", auto_rows = env("AUTO", "0") == "1")
flag <- env("FLAG", "1") == "1"
inputs <- if (env("UNSHARED", "0") == "1") unshared_copies(tb, calls) else
  shallow_copies(tb, calls)
run <- function(tables) for (t in tables) .Call(sym, t, flag)
run(inputs)
