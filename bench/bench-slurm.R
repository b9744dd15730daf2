# The bootstrap on a real scheduler: B = 400 of the README's nlme fit on the
# local one-node Slurm cluster (4 job slots, future.batchtools, each chunk
# one job) beside the same run on plan(multisession, workers = 4): both
# times, the number of futures (jobs), and the time of each job from its
# submission to its results in the store, so that a user can size chunks
# for a real model. Both runs write to an SQLite store and must give the
# same replicates. bench/bench-slurm.sh starts the cluster (as root),
# runs this script with SLURM_CONF set, and stops the cluster; `make bench`
# runs it. It writes its section of bench/RESULTS.md.

suppressPackageStartupMessages({
  library(quillot)
  library(nlme)
})
out_dir <- if (dir.exists("bench")) "bench" else "."
source(file.path(out_dir, "common.R"))
quick <- nzchar(Sys.getenv("QUILLOT_BENCH_QUICK"))
B <- if (quick) 100L else 400L
slots <- 4L
stopifnot(nzchar(Sys.getenv("SLURM_CONF")))
if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = Sys.info()[["effective_user"]])

fit <- nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
  fixed = lKe + lKa + lCl ~ 1, random = pdDiag(lKa + lCl ~ 1),
  start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))

# Each future's submission and each chunk's arrival in the store, by the
# chunk's replicates, recorded from outside the package with trace().
events <- new.env()
record <- function() {
  events$sub <- new.env()
  events$got <- new.env()
  trace(future::future, where = asNamespace("future"), print = FALSE,
    tracer = quote(assign(paste(globals$reps, collapse = ","),
      proc.time()[["elapsed"]], envir = get("events", globalenv())$sub)))
  trace("store_write", where = asNamespace("quillot"), print = FALSE,
    tracer = quote(assign(paste(chunk$status$Replicate, collapse = ","),
      proc.time()[["elapsed"]], envir = get("events", globalenv())$got)))
}
run <- function(label) {
  events$sub <- new.env()
  events$got <- new.env()
  path <- tempfile(fileext = ".sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), path)
  on.exit({
    DBI::dbDisconnect(con)
    unlink(path)
  })
  took <- system.time(bt <- quillotBoot(fit, B = B, seed = 11,
    store = con))[["elapsed"]]
  chunks <- ls(events$got)
  turnaround <- vapply(chunks, function(k) {
    get(k, events$got) - get(k, events$sub)
  }, 0)
  sizes <- lengths(strsplit(chunks, ","))
  list(label = label, seconds = took, futures = length(ls(events$sub)),
    chunks = length(chunks), sizes = sizes, turnaround = unname(turnaround),
    fixed = as.data.frame(bt))
}

record()
cat("multisession, 4 workers\n")
future::plan(future::multisession, workers = slots)
invisible(quillotBoot(fit, B = 2L * slots, seed = 1, chunk = 1))
local_run <- run("`plan(multisession, workers = 4)`")

cat("Slurm, 4 job slots\n")
template <- file.path(tempdir(), "slurm.tmpl")
writeLines(sub("^Rscript ", paste0(shQuote(file.path(R.home("bin"), "Rscript")),
  " "), readLines(system.file("templates", "slurm-simple.tmpl",
  package = "batchtools"))), template)
registries <- file.path(tempdir(), "future-registries")
dir.create(registries)
options(future.cache.path = registries, future.finalize = FALSE)
future::plan(future.batchtools::batchtools_slurm, template = template,
  resources = list(walltime = 600, memory = 1024, ncpus = 1),
  workers = slots)
slurm_run <- run("Slurm: `plan(batchtools_slurm, workers = 4)`")
future::plan(future::sequential)
untrace(future::future, where = asNamespace("future"))
untrace("store_write", where = asNamespace("quillot"))
same <- identical(local_run$fixed, slurm_run$fixed)
cat("the same replicates:", same, "\n")

runs <- list(local_run, slurm_run)
for (r in runs) {
  cat(sprintf("%s: %.1f s, %d futures, chunk sizes %s, turnaround median %.2f s\n",
    r$label, r$seconds, r$futures, paste(sort(unique(r$sizes)), collapse = "/"),
    stats::median(r$turnaround)))
}

heading <- "## The bootstrap on a Slurm cluster"
section <- c(
  heading,
  "",
  sprintf(paste(
    "Recorded %s on %s, R %s, future %s, future.batchtools %s, Slurm's",
    "one-node cluster of tools/slurm-cluster.sh with %d job slots (the",
    "machine has %d cores; load %s before the runs). `quillotBoot(fit, B =",
    "%d, seed = 11, store = con)` of the README's nlme fit, an SQLite store,",
    "default (adaptive) chunks; the same run on `plan(multisession, workers",
    "= %d)`, its workers started before. A job's time runs from the",
    "submission of its future to its results in the store.",
    "`bench/bench-slurm.R`, run by `make bench` as root."),
    format(Sys.time(), "%Y-%m-%d"), Sys.info()[["machine"]], getRversion(),
    packageVersion("future"), packageVersion("future.batchtools"), slots,
    parallel::detectCores(), paste(strsplit(readLines("/proc/loadavg"),
      " ")[[1]][1:3], collapse = " "), B, slots),
  "",
  "| plan | time | futures (jobs) | at most B / 10 | chunk sizes | time per job: median | min | max |",
  "|---|---|---|---|---|---|---|---|",
  vapply(runs, function(r) {
    sprintf("| %s | %.1f s | %d | %s | %s | %.2f s | %.2f s | %.2f s |",
      r$label, r$seconds, r$futures, if (r$futures <= B / 10) "yes" else "**no**",
      paste(sort(unique(r$sizes)), collapse = ", "),
      stats::median(r$turnaround), min(r$turnaround), max(r$turnaround))
  }, ""),
  "",
  sprintf("The two runs give %s replicates (`identical()` of their tables).",
    if (same) "the same" else "**different**")
)
path <- write_section(out_dir, heading, section)
cat(sprintf("\nwrote the Slurm section of %s\n", path))
