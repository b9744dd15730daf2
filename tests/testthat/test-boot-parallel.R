# quillotBoot() on the plans users set: the same bytes on every plan and
# chunk size, workers that have not attached the caller's packages, and
# a worker killed in the middle of a chunk.

# An lm that kills the worker it runs in, once, if that worker is the
# victim: the first refit there to create the marker directory (an atomic
# test-and-set) kills its own process. `fit` fits it (its call names it, so
# the bootstrap carries it, with the victim it sees, to the workers);
# `victim(pid)` names the worker.
lethal_lm <- function() {
  victim <- -1L
  list(
    fit = function(formula, data, marker) {
      if (Sys.getpid() == victim && dir.create(marker, showWarnings = FALSE)) {
        tools::pskill(Sys.getpid())
        Sys.sleep(5)
      }
      fit <- lm(formula, data)
      fit$call <- match.call()
      fit
    },
    victim = function(pid) victim <<- pid)
}

test_that("sequential, multisession and cluster plans and two chunk sizes give the same bytes, nlme not attached in the workers", {
  skip_if_not(full_suite(), "workers take seconds to start; NOT_CRAN=true runs this")
  skip_if_not_installed("nlme")
  skip_if(any(c("package:nlme", "package:lme4") %in% search()))
  # The call names pdDiag() and a control list of the test's, as a user
  # with nlme attached writes it; the workers have neither.
  ctl <- nlme::nlmeControl(maxIter = 60)
  fit <- eval(quote(nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl),
    data = Theoph, fixed = lKe + lKa + lCl ~ 1,
    random = pdDiag(lKa + lCl ~ 1),
    start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2), control = ctl)),
    list2env(list(ctl = ctl), parent = asNamespace("nlme")))
  kept <- fit
  run <- function(chunk) {
    boot_tables(boot_quiet(quillotBoot(fit, B = 12, seed = 21, chunk = chunk)))
  }
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  reference <- run(5L)
  # A replicate or two may not converge: their "error" is data, the same on
  # every plan.
  fitted <- sum(reference$status$Status != "error")
  expect_gte(fitted, 10L)
  expect_equal(nrow(reference$random), fitted * 3L)
  expect_identical(run(2L), reference)
  plans <- list(
    multisession = function() future::plan("multisession", workers = 2),
    cluster = function() future::plan("cluster", workers = 2)
  )
  for (name in names(plans)) {
    plans[[name]]()
    attached <- future::value(future::future(search(), seed = FALSE))
    expect_false("package:nlme" %in% attached)
    expect_identical(run(5L), reference, info = name)
    expect_identical(run(2L), reference, info = name)
  }
  expect_identical(fit, kept)
})

test_that("a chunk whose worker is killed is run again; past the limit the error names it", {
  skip_if_not(full_suite(), "workers take seconds to start; NOT_CRAN=true runs this")
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  marker <- tempfile("quillot-kill-")
  lethal <- lethal_lm()
  lethal_fit <- lethal$fit
  fit <- lethal_fit(dist ~ speed, cars, marker)
  reference <- boot_tables(boot_quiet(quillotBoot(fit, B = 10, seed = 3,
    chunk = 2)))
  # The cluster's second worker, which gets the second chunk while the
  # first is still running on the first worker.
  worker_pids <- function() {
    first <- future::future({
      Sys.sleep(0.5)
      Sys.getpid()
    }, seed = FALSE)
    second <- future::future(Sys.getpid(), seed = FALSE)
    c(future::value(first), future::value(second))
  }
  future::plan("cluster", workers = 2)
  lethal$victim(worker_pids()[2L])
  again <- boot_tables(boot_quiet(quillotBoot(fit, B = 10, seed = 3,
    chunk = 2)))
  expect_true(dir.exists(marker))
  expect_identical(again, reference)
  expect_equal(again$status$Status, rep("ok", 10))

  unlink(marker, recursive = TRUE)
  old <- options(quillot.boot.retries = 0)
  on.exit(options(old), add = TRUE)
  future::plan("cluster", workers = 2)
  lethal$victim(worker_pids()[1L])
  err <- tryCatch(boot_quiet(quillotBoot(fit, B = 10, seed = 3, chunk = 10)),
    error = function(e) e)
  expect_s3_class(err, "error")
  expect_true(startsWith(conditionMessage(err),
    "The chunk of replicates 1-10 could not be run: its future failed outside the refits once ("))
  expect_true(grepl(paste0("Without a `store` the replicates finished are ",
    "not kept; with one, the same call resumes where a run stopped (for a ",
    "cluster plan whose worker died, set the plan again with plan() first). ",
    "getOption(\"quillot.boot.retries\") sets how often a chunk is submitted again."),
    conditionMessage(err), fixed = TRUE))
})

test_that("a function of the user's finds on multisession workers the packages the caller has attached", {
  skip_if_not(full_suite(), "workers take seconds to start; NOT_CRAN=true runs this")
  skip_if("package:splines" %in% search())
  suppressPackageStartupMessages(library(splines))
  on.exit(detach("package:splines"), add = TRUE)
  # ns() is called in the wrapper's body, from the search path: the
  # workers of a multisession plan have not attached splines.
  smooth_fit <- function(data) {
    fit <- lm(dist ~ ns(speed, df = 2), data)
    fit$call <- match.call()
    fit
  }
  fit <- smooth_fit(cars)
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  reference <- boot_tables(boot_quiet(quillotBoot(fit, B = 6, seed = 4)))
  expect_identical(reference$status$Status, rep("ok", 6))
  future::plan("multisession", workers = 2)
  expect_false("package:splines" %in%
    future::value(future::future(search(), seed = FALSE)))
  expect_identical(boot_tables(boot_quiet(quillotBoot(fit, B = 6, seed = 4,
    chunk = 2))), reference)
})

test_that("a worker lost past the limit: the error names it, the rest is stored, and after plan() the same call resumes", {
  skip_if_not(full_suite(), "workers take seconds to start; NOT_CRAN=true runs this")
  skip_if_not_installed("RSQLite")
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  marker <- tempfile("quillot-kill-")
  lethal <- lethal_lm()
  lethal_fit <- lethal$fit
  fit <- lethal_fit(dist ~ speed, cars, marker)
  reference <- boot_tables(boot_quiet(quillotBoot(fit, B = 10, seed = 8,
    chunk = 2)))
  path <- tempfile(fileext = ".sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), path)
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  old <- options(quillot.boot.retries = 0)
  on.exit(options(old), add = TRUE)
  # The first worker dies in its first refit, as a node of a real cluster
  # may: its chunk is lost, the others go to the second worker.
  future::plan("cluster", workers = 2)
  lethal$victim(future::value(future::future(Sys.getpid(), seed = FALSE)))
  err <- tryCatch(boot_quiet(quillotBoot(fit, B = 10, seed = 8, chunk = 2,
    store = con)), error = function(e) e)
  expect_s3_class(err, "error")
  message <- conditionMessage(err)
  expect_true(startsWith(message,
    "The chunk of replicates 1-2 could not be run: its future failed outside the refits once ("),
    info = message)
  # future's own words name the worker lost.
  expect_true(grepl("RichSOCKnode #1", message, fixed = TRUE), info = message)
  expect_true(grepl(paste("The replicates finished are kept in the store, and",
    "the same call resumes from there (for a cluster plan whose worker died,",
    "set the plan again with plan() first)."), message, fixed = TRUE),
    info = message)
  stored <- DBI::dbGetQuery(con,
    "SELECT Replicate FROM quillot_boot_status ORDER BY Replicate")$Replicate
  expect_identical(stored, 3:10)

  future::plan("cluster", workers = 2)
  again <- boot_tables(boot_quiet(quillotBoot(fit, B = 10, seed = 8,
    chunk = 2, store = con)))
  expect_identical(again, reference)
  counts <- DBI::dbGetQuery(con, paste("SELECT Replicate, COUNT(*) AS n",
    "FROM quillot_boot_status GROUP BY Replicate"))
  expect_identical(as.integer(counts$n), rep(1L, 10))
})
