# The bootstrap on a real scheduler: each chunk a Slurm job on the cluster
# that `make test` starts (helper-slurm.R). A job cancelled with scancel is a
# lost worker, as on a cluster whose node dies or whose admin kills the job:
# the run resubmits its chunk with the same replicates and RNG streams, and
# ends with the same bytes as the sequential run.

boot_sequential <- function(...) {
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  boot_quiet(quillot::quillotBoot(...))
}

# An lm of cars whose formula calls hook(), which returns its argument. In a
# Slurm job, hook() first leaves a file named by the job's id in `jobs`;
# then, while the file `marker` exists, it cancels its own job (and waits to
# be killed): once, if `every` is FALSE (the first refit to remove the
# marker does it), or in every job while the marker is there. The fit's call
# holds the formula itself, not its text, so that a refit from that call on
# a worker keeps the formula's environment, where hook() is. Outside a job
# hook() does nothing, so the sequential run is the plain bootstrap of the
# same lm.
slurm_fit <- function(jobs, marker = tempfile(), every = FALSE) {
  force(jobs)
  force(marker)
  force(every)
  hook <- function(x) {
    job <- Sys.getenv("SLURM_JOB_ID")
    if (nzchar(job)) {
      file.create(file.path(jobs, job))
      if (file.exists(marker) && (every || suppressWarnings(file.remove(marker)))) {
        system2("scancel", job)
        Sys.sleep(60)
      }
    }
    x
  }
  do.call("lm", list(dist ~ hook(speed), data = quote(cars)))
}

# The rows per replicate in the status table of the run stored as `name`
# (none before its first chunk is stored).
stored_per_replicate <- function(con, name) {
  q <- function(x) DBI::dbQuoteIdentifier(con, x)
  if (!DBI::dbExistsTable(con, paste0(name, "_status"))) {
    return(data.frame(Replicate = integer(), n = numeric()))
  }
  DBI::dbGetQuery(con, paste0(
    "SELECT ", q("Replicate"), ", COUNT(*) AS n FROM ", q(paste0(name, "_status")),
    " GROUP BY ", q("Replicate"), " ORDER BY ", q("Replicate")))
}

test_that("a bootstrap run as Slurm jobs has the bytes of the sequential one", {
  skip_unless_slurm()
  jobs <- tempfile("jobs-")
  dir.create(jobs)
  fit <- slurm_fit(jobs)
  expected <- boot_tables(boot_sequential(fit, B = 20, seed = 11, data = cars))
  # Five chunks of four: more chunks than workers, so jobs queue and run
  # two at a time, each chunk a job of its own.
  bt <- with_slurm_plan(boot_quiet(quillot::quillotBoot(fit, B = 20,
    seed = 11, data = cars, chunk = 4)))
  expect_length(list.files(jobs), 5)
  expect_identical(boot_tables(bt), expected)
})

test_that("a Slurm job cancelled while it runs is run again, and no replicate is stored twice", {
  skip_unless_slurm()
  skip_if_not_installed("RSQLite")
  jobs <- tempfile("jobs-")
  dir.create(jobs)
  marker <- tempfile("cancel-once-")
  file.create(marker)
  fit <- slurm_fit(jobs, marker)
  expected <- boot_tables(boot_sequential(fit, B = 20, seed = 12, data = cars))
  con <- DBI::dbConnect(RSQLite::SQLite(), tempfile(fileext = ".sqlite"))
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  bt <- with_slurm_plan(boot_quiet(quillot::quillotBoot(fit, B = 20,
    seed = 12, data = cars, chunk = 5, store = con, name = "cancelled")))
  # The marker gone: one job did cancel itself, and its chunk ran again in
  # a fifth job.
  expect_false(file.exists(marker))
  expect_length(list.files(jobs), 5)
  tables <- boot_tables(bt)
  expect_identical(tables, expected)
  expect_false("error" %in% tables$status$Status)
  counts <- stored_per_replicate(con, "cancelled")
  expect_equal(counts$Replicate, 1:20)
  expect_equal(counts$n, rep(1, 20))
})

test_that("chunks whose jobs are cancelled past quillot.boot.retries are named, and the same call resumes", {
  skip_unless_slurm()
  skip_if_not_installed("RSQLite")
  jobs <- tempfile("jobs-")
  dir.create(jobs)
  marker <- tempfile("cancel-every-")
  file.create(marker)
  on.exit(unlink(marker), add = TRUE)
  fit <- slurm_fit(jobs, marker, every = TRUE)
  expected <- boot_tables(boot_sequential(fit, B = 8, seed = 13, data = cars))
  con <- DBI::dbConnect(RSQLite::SQLite(), tempfile(fileext = ".sqlite"))
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  run <- function() {
    with_slurm_plan(boot_quiet(quillot::quillotBoot(fit, B = 8, seed = 13,
      data = cars, chunk = 4, store = con, name = "lost")))
  }
  old <- options(quillot.boot.retries = 1)
  on.exit(options(old), add = TRUE)
  # Both chunks (replicates 1-4 and 5-8) are lost twice: once, then once more
  # after their one resubmission.
  err <- tryCatch(run(), error = identity)
  expect_s3_class(err, "error")
  message <- conditionMessage(err)
  expect_true(startsWith(message, paste("The chunks of replicates 1-4, 5-8",
    "could not be run: their futures failed outside the refits 2 times (")),
    info = message)
  # future.batchtools' own words say why: the job expired.
  expect_true(grepl("BatchtoolsExpiration", message, fixed = TRUE),
    info = message)
  expect_true(grepl(paste("The replicates finished are kept in the store,",
    "and the same call resumes from there"), message, fixed = TRUE),
    info = message)
  # Four jobs, each cancelled; nothing was stored of them.
  expect_length(list.files(jobs), 4)
  expect_equal(nrow(stored_per_replicate(con, "lost")), 0)

  unlink(marker)
  bt <- run()
  expect_length(list.files(jobs), 6)
  expect_identical(boot_tables(bt), expected)
  counts <- stored_per_replicate(con, "lost")
  expect_equal(counts$Replicate, 1:8)
  expect_equal(counts$n, rep(1, 8))
})
