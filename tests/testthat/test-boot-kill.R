# A bootstrap whose R process is killed in the middle of its run: an R child
# process runs quillotBoot() with a store, the test kills it once some
# chunks are stored, and the same call then resumes and ends with the bytes
# of an uninterrupted run, no replicate stored twice. On SQLite (a file) and
# on the throwaway PostgreSQL server of helper-postgres.R.

skip_if_not_installed("DBI")

# An lm that takes a while to refit, so that the child is killed with work
# left; its call names it, and quillotBoot() carries it to the refits.
slow_lm <- function(formula, data) {
  Sys.sleep(0.05)
  fit <- lm(formula, data)
  fit$call <- match.call()
  fit
}

kill_backends <- list(
  SQLite = function() {
    skip_if_not_installed("RSQLite")
    path <- tempfile(fileext = ".sqlite")
    list(connect = function() DBI::dbConnect(RSQLite::SQLite(), path),
      child = sprintf("DBI::dbConnect(RSQLite::SQLite(), %s)",
        deparse(path)))
  },
  PostgreSQL = function() {
    DBI::dbDisconnect(postgres_connect())
    list(connect = postgres_connect, child = sprintf(
      "DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = %s, user = 'postgres', dbname = 'postgres')",
      deparse(postgres_server$dir)))
  }
)

test_that("a run killed mid-way resumes to the uninterrupted result, no replicate stored twice", {
  skip_if_not(full_suite(), "starts an R process of its own; NOT_CRAN=true runs this")
  skip_if(!nzchar(system.file(package = "quillot")),
    "quillot is not installed, so a child process cannot load it")
  fit <- slow_lm(dist ~ speed, cars)
  B <- 40L
  reference <- boot_tables(boot_quiet(quillotBoot(fit, B = B, seed = 21,
    chunk = 2)))
  for (backend in names(kill_backends)) {
    place <- kill_backends[[backend]]()
    name <- paste0("killed_", tolower(backend))
    dir <- tempfile("boot-kill-")
    dir.create(dir)
    script <- file.path(dir, "child.R")
    pidfile <- file.path(dir, "pid")
    writeLines(c(
      sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pidfile)),
      "library(quillot)",
      paste("slow_lm <-", paste(deparse(slow_lm), collapse = "\n")),
      "fit <- slow_lm(dist ~ speed, cars)",
      paste("con <-", place$child),
      sprintf("bt <- quillotBoot(fit, B = %dL, seed = 21, chunk = 2, store = con, name = %s)",
        B, deparse(name))), script)
    system2(file.path(R.home("bin"), "Rscript"), shQuote(script), wait = FALSE,
      env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)),
      stdout = file.path(dir, "child.log"), stderr = file.path(dir, "child.log"))
    con <- place$connect()
    status <- DBI::dbQuoteIdentifier(con, paste0(name, "_status"))
    stored <- function() {
      if (!DBI::dbExistsTable(con, paste0(name, "_status"))) return(0L)
      as.integer(DBI::dbGetQuery(con, paste("SELECT COUNT(*) AS n FROM",
        status))$n)
    }
    waited <- 0
    while (stored() < 6L && waited < 60) {
      Sys.sleep(0.05)
      waited <- waited + 0.05
    }
    expect_gte(stored(), 6L)
    tools::pskill(as.integer(readLines(pidfile)), tools::SIGKILL)
    Sys.sleep(0.5)
    before <- stored()
    expect_true(before < B, info = backend)

    again <- boot_quiet(quillotBoot(fit, B = B, seed = 21, chunk = 2,
      store = con, name = name))
    expect_identical(boot_tables(again), reference, info = backend)
    counts <- DBI::dbGetQuery(con, paste("SELECT", DBI::dbQuoteIdentifier(con,
      "Replicate"), "AS r, COUNT(*) AS n FROM", status, "GROUP BY",
      DBI::dbQuoteIdentifier(con, "Replicate")))
    expect_identical(sort(as.integer(counts$r)), seq_len(B), info = backend)
    expect_true(all(counts$n == 1), info = backend)
    DBI::dbDisconnect(con)
  }
})
