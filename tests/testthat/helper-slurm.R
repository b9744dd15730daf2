# A real scheduler for the tests of the bootstrap's runs: the one-node Slurm
# cluster that `make test` starts (tools/slurm-cluster.sh) and names in
# QUILLOT_SLURM_CONF, its slurm.conf. Where it could not start one,
# QUILLOT_SLURM_SKIP says why. Futures reach it through future.batchtools
# with batchtools' own template for Slurm.

slurm_conf <- function() Sys.getenv("QUILLOT_SLURM_CONF")

skip_unless_slurm <- function() {
  skip_if_not(full_suite(),
    "the tests on a Slurm cluster run only with NOT_CRAN=true (make test sets it)")
  skip_if_not(identical(Sys.info()[["effective_user"]], "root"),
    "the Slurm cluster of the tests runs as root, and this is not root")
  reason <- Sys.getenv("QUILLOT_SLURM_SKIP")
  skip_if(nzchar(reason), paste("no Slurm cluster:", reason))
  skip_if_not(nzchar(slurm_conf()) && file.exists(slurm_conf()),
    "no Slurm cluster configured (QUILLOT_SLURM_CONF names none; make test starts one)")
  skip_if_not_installed("future.batchtools")
  invisible(TRUE)
}

# Runs `code` under plan(batchtools_slurm) on that cluster, each future one
# job of one CPU, then restores the plan, the options and the environment.
# Two workers: no test runs more than two at once.
#
# batchtools' registries go to the session's temporary directory, which R
# removes at its end (future.batchtools keeps them under .future/ in the
# working directory otherwise, and leaves those of lost jobs behind). They
# are not removed sooner: future.batchtools counts a lost job's future as a
# busy worker until a later future() collects it, which reads its registry;
# without that, the future is never collected and future() waits for a free
# worker for ever. Nor do future.batchtools' finalizers remove them
# (future.finalize): for a lost job they print its error, and once the plan
# is restored, their squeue fails for want of SLURM_CONF.
#
# batchtools lists the user's jobs with `squeue --user=$USER`: where USER is
# unset, no job is ever listed as running, and each looks lost as soon as it
# starts.
# batchtools' template for Slurm, with the job's Rscript called by its full
# path: R CMD check puts an Rscript first on the PATH that only says it
# "should not be used without a path", and every job would fail with it.
slurm_template <- function() {
  lines <- readLines(system.file("templates", "slurm-simple.tmpl",
    package = "batchtools"))
  lines <- sub("^Rscript ", paste0(shQuote(file.path(R.home("bin"), "Rscript")),
    " "), lines)
  path <- file.path(tempdir(), "quillot-slurm.tmpl")
  writeLines(lines, path)
  path
}

with_slurm_plan <- function(code, workers = 2L) {
  vars <- c("SLURM_CONF", "USER")
  old_vars <- Sys.getenv(vars, unset = NA)
  Sys.setenv(SLURM_CONF = slurm_conf())
  if (!nzchar(Sys.getenv("USER"))) Sys.setenv(USER = Sys.info()[["effective_user"]])
  registries <- file.path(tempdir(), "future-registries")
  dir.create(registries, showWarnings = FALSE)
  old_options <- options(future.cache.path = registries, future.finalize = FALSE)
  old_plan <- future::plan(future.batchtools::batchtools_slurm,
    template = slurm_template(),
    resources = list(walltime = 600, memory = 1024, ncpus = 1),
    workers = workers)
  on.exit({
    future::plan(old_plan)
    options(old_options)
    for (v in vars) {
      if (is.na(old_vars[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old_vars[v]))
    }
  }, add = TRUE)
  force(code)
}
