# The bootstrap's store in a database (R/boot-store.R), on SQLite and on a
# throwaway PostgreSQL server (helper-postgres.R) alike: what is read back
# equals what the memory store gives and the tables that went in, a
# replicate is never stored twice (by one process or two), and a run is
# found again by its settings.

skip_if_not_installed("DBI")
skip_if_not_installed("nlme")

# Each backend opens a fresh database place: connect() gives a new
# connection to it, `child` the arguments a child process connects with,
# and `duplicate` the start of the database's error for a duplicate key.
store_backends <- list(
  SQLite = list(
    open = function() {
      skip_if_not_installed("RSQLite")
      path <- tempfile(fileext = ".sqlite")
      list(connect = function() {
        con <- DBI::dbConnect(RSQLite::SQLite(), path)
        RSQLite::sqliteSetBusyHandler(con, 20000L)
        con
      }, child = c("sqlite", path))
    },
    duplicate = "UNIQUE constraint failed"),
  PostgreSQL = list(
    open = function() {
      DBI::dbDisconnect(postgres_connect())
      list(connect = postgres_connect, child = c("postgresql", postgres_server$dir))
    },
    duplicate = "duplicate key value violates unique constraint")
)

# A fresh table prefix for each test: the PostgreSQL server's database is
# shared by all of them.
store_names <- new.env(parent = emptyenv())
store_name <- function(stem) {
  store_names$n <- (store_names$n %||% 0L) + 1L
  paste0(stem, "_", store_names$n)
}

# The tables of the replicates: each replicate's refit is one of a few
# real fits, one without random effects; replicates 1 and 2 have no CI
# method, 5 an infinite %RSE and 6 a NaN shrinkage (kept as NA).
store_fits <- function() {
  fits <- list(fit_of("lme"), fit_of("lme_ml"), lm(dist ~ speed, cars),
    fit_of("lme_varident"))
  list(fixed = lapply(fits, quillotTable),
    random = lapply(fits, function(f) {
      if (inherits(f, "lme")) quillotRandom(f)
    }))
}

replicate_table <- function(tables, which, r) {
  tb <- tables[[which]][[(r - 1L) %% length(tables[[which]]) + 1L]]
  if (is.null(tb)) return(NULL)
  if (r <= 2L) tb[["CI Method"]] <- NA_character_
  if (r == 5L) tb[["%RSE"]][1L] <- Inf
  if (r == 6L && which == "fixed") tb[["Shrink(SD)%"]][1L] <- NaN
  cbind(Replicate = r, tb)
}

replicate_status <- function(r) {
  data.frame(Replicate = r, Status = c("ok", "warning", "error")[r %% 3L + 1L],
    Message = c(NA, "it's a \"quoted\" warning: \u00e9\u00df\u4e2d",
      "Fehler: Gr\u00f6\u00dfe 'x' ist NaN; \\ und ;")[r %% 3L + 1L])
}

store_chunk <- function(tables, reps) {
  reps <- as.integer(reps)
  bind <- function(parts) {
    parts <- parts[!vapply(parts, is.null, NA)]
    if (length(parts)) do.call(rbind, parts)
  }
  list(status = bind(lapply(reps, replicate_status)),
    fixed = bind(lapply(reps, function(r) replicate_table(tables, "fixed", r))),
    random = bind(lapply(reps, function(r) replicate_table(tables, "random", r))))
}

# What a store must give back for replicates `reps`, built from the tables
# themselves: plain columns without element names, NaN as NA, automatic
# row names.
expected_rows <- function(tables, which, reps) {
  parts <- lapply(reps, function(r) {
    if (which == "status") replicate_status(r) else replicate_table(tables, which, r)
  })
  parts <- parts[!vapply(parts, is.null, NA)]
  out <- do.call(rbind, parts)
  for (j in seq_along(out)) {
    x <- unname(out[[j]])
    if (is.double(x)) x[is.nan(x)] <- NA_real_
    out[[j]] <- x
  }
  row.names(out) <- NULL
  out
}

store_info <- function(B, seed = 11L, ...) {
  info <- list(seed = seed, drawn_seed = 99L, B = B, type = "case",
    group = "Subject", strata = NULL, class = "lme",
    call = quote(nlme::lme(distance ~ age, nlme::Orthodont)),
    fingerprint = "a1b2c3")
  utils::modifyList(info, list(...), keep.null = TRUE)
}

# A connection to `place`, closed when the test that asked for it ends.
store_connect <- function(place, frame = parent.frame()) {
  con <- place$connect()
  do.call(on.exit, list(bquote(DBI::dbDisconnect(.(con))), add = TRUE),
    envir = frame)
  con
}

wait_for <- function(path, seconds) {
  waited <- 0
  while (!file.exists(path) && waited < seconds) {
    Sys.sleep(0.01)
    waited <- waited + 0.01
  }
  file.exists(path)
}

# Starts an R process that connects to `place`, says it is ready (with its
# process id), waits for the file `go`, then finds the run of `info` and
# writes `chunks`, pausing between them, and writes "ok" or its error to
# `result`.
store_child <- function(place, name, info, chunks, pause) {
  skip_on_cran()
  skip_if(!nzchar(system.file(package = "quillot")),
    "quillot is not installed, so a child process cannot load it")
  dir <- tempfile("store-child-")
  dir.create(dir)
  files <- as.list(file.path(dir, c("input.rds", "ready", "go", "result", "child.R")))
  names(files) <- c("input", "ready", "go", "result", "script")
  saveRDS(list(info = info, chunks = chunks, pause = pause, go = files$go),
    files$input)
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "input <- readRDS(args[3])",
    "con <- if (args[1] == 'sqlite') {",
    "  con <- DBI::dbConnect(RSQLite::SQLite(), args[2])",
    "  RSQLite::sqliteSetBusyHandler(con, 20000L)",
    "  con",
    "} else {",
    "  DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = args[2], user = 'postgres', dbname = 'postgres')",
    "}",
    "store <- quillot:::boot_store(con, args[6])",
    "writeLines(as.character(Sys.getpid()), paste0(args[4], '.new'))",
    "file.rename(paste0(args[4], '.new'), args[4])",
    "while (!file.exists(input$go)) Sys.sleep(0.005)",
    "result <- tryCatch({",
    "  run <- quillot:::store_run(store, input$info, quote(child()))",
    "  for (chunk in input$chunks) {",
    "    quillot:::store_write(store, run, chunk)",
    "    Sys.sleep(input$pause)",
    "  }",
    "  'ok'",
    "}, error = conditionMessage)",
    "writeLines(result, args[5])"), files$script)
  system2(file.path(R.home("bin"), "Rscript"), shQuote(c(files$script, place$child,
    files$input, files$ready, files$result, name)), wait = FALSE,
    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)),
    stdout = file.path(dir, "child.log"), stderr = file.path(dir, "child.log"))
  expect_true(wait_for(files$ready, 60))
  c(files, pid = function() as.integer(readLines(files$ready)))
}

# The three tables of replicates `reps` read back as they went in.
expect_stored <- function(db, run, tables, reps, B = max(reps)) {
  for (which in c("status", "fixed", "random")) {
    expect_identical(store_read(db, run, which, B), expected_rows(tables, which, reps))
  }
}

count_rows <- function(con, table) {
  sql <- paste("SELECT COUNT(*) AS n FROM", DBI::dbQuoteIdentifier(con, table))
  as.integer(DBI::dbGetQuery(con, sql)$n)
}

for (backend in names(store_backends)) {
  spec_of <- store_backends[[backend]]

  test_that(paste0(backend, ": chunks read back as the memory store and the tables give them"), {
    place <- spec_of$open()
    con <- store_connect(place)
    tables <- store_fits()
    memory <- boot_store(NULL, "boot")
    db <- boot_store(con, store_name("round"))
    info <- store_info(B = 9L)
    mem_run <- store_run(memory, info, quote(f()))
    run <- store_run(db, info, quote(f()))
    # Replicates 1 and 2 first: a first chunk whose "CI Method" is all NA;
    # replicate 3 alone: a chunk without random effects.
    for (reps in list(1:2, 3L, 4:6, 7:9)) {
      store_write(memory, mem_run, store_chunk(tables, reps))
      store_write(db, run, store_chunk(tables, reps))
    }
    expect_identical(store_done(db, run), 1:9)
    expect_identical(store_done(memory, mem_run), 1:9)
    for (which in c("status", "fixed", "random")) {
      for (B in c(9L, 5L)) {
        got <- store_read(db, run, which, B)
        expect_identical(got, store_read(memory, mem_run, which, B))
        expect_identical(got, expected_rows(tables, which, seq_len(B)))
      }
    }
    fixed <- store_read(db, run, "fixed", 9L)
    expect_identical(fixed[["CI Method"]][fixed$Replicate <= 2L],
      rep(NA_character_, sum(fixed$Replicate <= 2L)))
    expect_identical(fixed[["%RSE"]][fixed$Replicate == 5L][1L], Inf)
    expect_identical(fixed[["Shrink(SD)%"]][fixed$Replicate == 6L][1L], NA_real_)
  })

  test_that(paste0(backend, ": a chunk written again stores nothing twice and keeps what is new"), {
    place <- spec_of$open()
    con <- store_connect(place)
    tables <- store_fits()
    name <- store_name("twice")
    db <- boot_store(con, name)
    run <- store_run(db, store_info(B = 6L), quote(f()))
    expect_identical(store_done(db, run), integer())
    store_write(db, run, store_chunk(tables, 1:3))
    expect_no_error(store_write(db, run, store_chunk(tables, 1:3)))
    expect_identical(store_done(db, run), 1:3)
    expect_no_error(store_write(db, run, store_chunk(tables, 2:5)))
    expect_identical(store_done(db, run), 1:5)
    expect_identical(count_rows(con, paste0(name, "_status")), 5L)
    expect_identical(count_rows(con, paste0(name, "_fixed")),
      nrow(expected_rows(tables, "fixed", 1:5)))
    expect_stored(db, run, tables, 1:5, 6L)
  })

  test_that(paste0(backend, ": two processes writing the same run at once store each replicate once"), {
    place <- spec_of$open()
    con <- store_connect(place)
    tables <- store_fits()
    name <- store_name("two")
    B <- 24L
    # The child writes the replicates from the last, one per chunk; this
    # process from the first, three per chunk: they meet in the middle, and
    # each must skip what the other stored meanwhile. Both pause between
    # chunks, so that neither is done before the other has begun.
    child <- store_child(place, name, store_info(B = B),
      lapply(rev(seq_len(B)), function(r) store_chunk(tables, r)), pause = 0.01)
    db <- boot_store(con, name)
    file.create(child$go)
    run <- store_run(db, store_info(B = B), quote(f()))
    for (reps in split(seq_len(B), (seq_len(B) - 1L) %/% 3L)) {
      store_write(db, run, store_chunk(tables, reps))
      Sys.sleep(0.03)
    }
    expect_true(wait_for(child$result, 60))
    expect_identical(readLines(child$result), "ok")
    expect_identical(store_done(db, run), seq_len(B))
    expect_identical(count_rows(con, paste0(name, "_runs")), 1L)
    expect_identical(count_rows(con, paste0(name, "_status")), B)
    expect_stored(db, run, tables, seq_len(B), B)
  })

  test_that(paste0(backend, ": a process killed while writing leaves whole replicates, and the run resumes"), {
    place <- spec_of$open()
    con <- store_connect(place)
    tables <- store_fits()
    name <- store_name("killed")
    B <- 40L
    child <- store_child(place, name, store_info(B = B),
      lapply(split(seq_len(B), (seq_len(B) - 1L) %/% 4L), function(reps) {
        store_chunk(tables, reps)
      }), pause = 0.02)
    file.create(child$go)
    db <- boot_store(con, name)
    stored <- function() {
      if (!DBI::dbExistsTable(con, paste0(name, "_runs"))) return(integer())
      store_done(db, list(id = 1L))
    }
    waited <- 0
    while (length(stored()) < 8L && waited < 60) {
      Sys.sleep(0.01)
      waited <- waited + 0.01
    }
    tools::pskill(child$pid(), tools::SIGKILL)
    Sys.sleep(0.2)
    expect_false(file.exists(child$result))
    run <- store_run(db, store_info(B = B), quote(f()))
    done <- store_done(db, run)
    expect_gte(length(done), 8L)
    expect_lt(length(done), B)
    # Whole chunks only: each replicate stored has all its rows.
    expect_stored(db, run, tables, done, B)
    missing <- setdiff(seq_len(B), done)
    store_write(db, run, store_chunk(tables, missing))
    expect_identical(store_done(db, run), seq_len(B))
    expect_stored(db, run, tables, seq_len(B), B)
  })

  test_that(paste0(backend, ": a run is found again by its settings, extended, and refused when they differ"), {
    place <- spec_of$open()
    con <- store_connect(place)
    tables <- store_fits()
    name <- store_name("found")
    runs_b <- function() {
      DBI::dbGetQuery(con, paste("SELECT", DBI::dbQuoteIdentifier(con, "B"), "FROM",
        DBI::dbQuoteIdentifier(con, paste0(name, "_runs"))))$B
    }
    run <- store_run(boot_store(con, name), store_info(B = 5L), quote(f()))
    expect_identical(run[c("id", "seed", "B")], list(id = 1L, seed = 11L, B = 5L))
    store_write(boot_store(con, name), run, store_chunk(tables, 1:3))
    # After an interruption, on a new connection: the same run and what it
    # holds; a larger B extends it, a smaller one leaves it.
    con2 <- store_connect(place)
    again <- store_run(boot_store(con2, name), store_info(B = 8L), quote(f()))
    expect_identical(again$id, 1L)
    expect_identical(store_done(boot_store(con2, name), again), 1:3)
    expect_identical(runs_b(), 8L)
    store_run(boot_store(con2, name), store_info(B = 4L), quote(f()))
    expect_identical(runs_b(), 8L)
    # seed = NULL resumes the stored run with its own seed.
    resumed <- store_run(boot_store(con, name), store_info(B = 8L, seed = NULL),
      quote(f()))
    expect_identical(resumed$seed, 11L)
    expect_identical(resumed$id, 1L)

    refused <- list(
      list(change = list(seed = 12L), text = "seed is 11 there, 12 here"),
      list(change = list(fingerprint = "ffff"),
        text = "the fingerprint of the fit and its data is \"a1b2c3\" there, \"ffff\" here"),
      list(change = list(type = "residual"),
        text = "type is \"case\" there, \"residual\" here"),
      list(change = list(group = NULL), text = "group is \"Subject\" there, NULL here"),
      list(change = list(seed = NULL, strata = "Sex"),
        text = "strata is NULL there, \"Sex\" here"),
      list(change = list(seed = 3L, type = "wild", strata = "Sex"),
        text = "seed is 11 there, 3 here; type is \"case\" there, \"wild\" here; strata is NULL there, \"Sex\" here")
    )
    for (case in refused) {
      info <- do.call(store_info, c(list(B = 8L), case$change))
      err <- expect_error(store_run(boot_store(con, name), info,
        quote(quillotBoot(fit, B = 8))), paste0(
          "`store` holds a bootstrap run named \"", name, "\" whose settings differ ",
          "from this call's: ", case$text, ". Use another `name` for another run."),
        fixed = TRUE)
      expect_identical(conditionCall(err), quote(quillotBoot(fit, B = 8)))
    }
    expect_identical(count_rows(con, paste0(name, "_runs")), 1L)

    # seed = NULL and nothing stored: the caller's drawn seed, here a
    # L'Ecuyer-CMRG seed of seven integers, kept whole.
    other <- store_name("drawn")
    lecuyer <- c(10407L, -1419367412L, 1544536409L, 2107624231L, -600587045L,
      1178917880L, -1217330128L)
    fresh <- store_run(boot_store(con, other),
      store_info(B = 4L, seed = NULL, drawn_seed = lecuyer), quote(f()))
    expect_identical(fresh$seed, lecuyer)
    expect_identical(store_run(boot_store(con2, other),
      store_info(B = 4L, seed = NULL), quote(f()))$seed, lecuyer)
    expect_identical(store_run(boot_store(con2, other),
      store_info(B = 4L, seed = lecuyer), quote(f()))$id, 1L)
  })

  test_that(paste0(backend, ": names that need quoting, and the tables' keys"), {
    place <- spec_of$open()
    con <- store_connect(place)
    tables <- store_fits()
    name <- store_name("My \"boot\"; DROP TABLE x; -- \u00e9t\u00e9")
    db <- boot_store(con, name)
    run <- store_run(db, store_info(B = 4L), quote(f()))
    store_write(db, run, store_chunk(tables, 1:4))
    for (which in c("runs", "status", "fixed", "random")) {
      expect_true(DBI::dbExistsTable(con, paste0(name, "_", which)))
    }
    expect_identical(store_read(db, run, "fixed", 4L),
      expected_rows(tables, "fixed", 1:4))
    # The keys, tried directly: a second row with a stored key is refused
    # by the database itself.
    again <- list(
      runs = data.frame(Run = 1L, Seed = "1", B = 1L, Fingerprint = "x",
        Started = "now"),
      status = data.frame(Run = 1L, Replicate = 2L, Status = "ok"),
      fixed = data.frame(Run = 1L, Replicate = 2L, Row = 1L),
      random = data.frame(Run = 1L, Replicate = 1L, Row = 3L))
    for (which in names(again)) {
      row <- again[[which]]
      sql <- paste0("INSERT INTO ", DBI::dbQuoteIdentifier(con, paste0(name, "_", which)),
        " (", paste(DBI::dbQuoteIdentifier(con, names(row)), collapse = ", "),
        ") VALUES (", paste(dbi_mark(db, seq_along(row)), collapse = ", "), ")")
      params <- if (db$postgresql) vapply(row, as.character, "") else unname(as.list(row))
      expect_error(DBI::dbExecute(con, sql, params = params), spec_of$duplicate,
        fixed = TRUE)
    }
    expect_identical(store_done(db, run), 1:4)
  })
}

test_that("boot_store() refuses what is not a connection and names it cannot use", {
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  call <- quote(quillotBoot(fit, store = s))
  expect_error(boot_store("boot.sqlite", "boot", call), paste0(
    "`store` must be NULL, to keep the replicates in memory, or a DBI connection, ",
    "such as DBI::dbConnect(RSQLite::SQLite(), \"boot.sqlite\") returns; it is ",
    "a character vector of length 1."), fixed = TRUE)
  bad <- list(
    list(name = NA_character_, shown = "NA_character_"),
    list(name = "", shown = "\"\""),
    list(name = c("a", "b"), shown = "c(\"a\", \"b\")"),
    list(name = 1, shown = "1"),
    list(name = NULL, shown = "NULL"),
    list(name = "a\nb", shown = "\"a\\nb\""),
    list(name = strrep("x", 57L), shown = paste0("\"", strrep("x", 57L), "\"")),
    list(name = strrep("\u00e9", 29L), shown = paste0("\"", strrep("\u00e9", 29L), "\"")))
  for (case in bad) {
    err <- expect_error(boot_store(con, case$name, call), paste0(
      "`name` must be a string of 1 to 56 bytes without control characters, ",
      "the prefix of the tables <name>_runs, <name>_status, <name>_fixed and ",
      "<name>_random; it is ", case$shown, "."), fixed = TRUE)
    expect_identical(conditionCall(err), call)
  }
  expect_identical(boot_store(con, strrep("x", 56L), call)$name, strrep("x", 56L))
})

test_that("a closed connection is refused before anything is run, with the call", {
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  DBI::dbDisconnect(con)
  runs <- 0L
  counted_lm <- function(formula, data) {
    runs <<- runs + 1L
    fit <- lm(formula, data)
    fit$call <- match.call()
    fit
  }
  fit <- counted_lm(dist ~ speed, cars)
  runs <- 0L
  err <- expect_error(quillotBoot(fit, B = 3, seed = 1, store = con),
    "`store` is a DBI connection (class \"SQLiteConnection\") that is closed or no longer valid: connect again with DBI::dbConnect().",
    fixed = TRUE)
  expect_identical(conditionCall(err), quote(quillotBoot(fit, B = 3, seed = 1,
    store = con)))
  expect_identical(runs, 0L)
})
