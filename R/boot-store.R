# Keeping a bootstrap's results: in memory, or in a database through DBI.
# Only the calling process writes, one chunk at a time, as soon as the chunk
# is back; a run is found again by what defines it, so that the same call
# after an interruption computes only what is missing.
#
# A store is a list with `kind` ("memory" or "dbi"), and for "dbi" the
# connection `con` and the tables' `name` prefix. boot_store() checks
# `store` and `name` and raises its errors with `call`.
#
# store_run() takes the run's settings, `info`, a list of
#   seed        NULL (the user gave none) or the integer vector the replicates
#               are drawn with (one integer, or a seven-integer L'Ecuyer seed);
#   drawn_seed  the seed the caller has drawn for seed = NULL: it is used when
#               no run of these settings is stored, else the stored run's own;
#   B           the number of replicates asked for;
#   type        the kind of resampling, a string;
#   group, strata  NULL or a string each;
#   class       class(fit);
#   call        the fit's call (a call, or its text);
#   fingerprint a string that changes whenever the fit's model or data change;
# and gives back the run: `info` with the run's integer `id`, and `seed` set
# to the seed to draw with (never NULL). `B` stays the call's; the stored B
# is the largest a call has asked for.
#
# A chunk, as the running room hands it over, is a list of three data
# frames, each with an integer "Replicate" column first:
#   status: "Replicate", "Status" ("ok", "warning" or "error"), "Message"
#           (character, NA where there is none); one row per replicate;
#   fixed:  "Replicate", then quillotTable()'s columns, one row per
#           replicate and row of its table ("Parameter" is the row's name:
#           the refits' tables are built without labels);
#   random: "Replicate", then quillotRandom()'s columns (no rows for fits
#           without random effects), or NULL.
# Both stores keep a chunk as a plain record: columns without element names
# (quillotTable()'s Estimate and SE carry the parameters' names, which a
# database column cannot hold) and NA for NaN (SQLite stores NaN as NULL).
# So store_read() gives the same data frame, by identical(), from memory,
# SQLite and PostgreSQL. Inf and -Inf are kept by all three.

#' The bootstrap's tables in a database
#'
#' With `store`, a DBI connection, the replicates go into four tables whose
#' names begin with `name` (any string of 1 to 56 bytes without control
#' characters; the names are quoted, so spaces, quotes and other characters
#' are kept as they are). Each chunk of replicates is written in one
#' transaction as soon as it is done, by the calling process only.
#'
#' * `<name>_runs`, one row per run: `Run` (INTEGER, the primary key),
#'   `Seed` (TEXT, the seed's integers separated by spaces), `B` (INTEGER,
#'   the most replicates a call has asked for), `Type`, `Group`, `Strata`
#'   (TEXT, NULL where not given), `Class` (TEXT, the fit's classes separated
#'   by "/"), `Call` (TEXT, the fit's call), `Fingerprint` (TEXT, of the
#'   fit's call, formula, the values its call takes from the session, and
#'   data) and `Started` (TEXT, when the run was first stored, as
#'   ISO 8601 in UTC).
#' * `<name>_status`: `Run`, `Replicate` (INTEGER), `Status` (TEXT: "ok",
#'   "warning" or "error") and `Message` (TEXT, NULL where there is none);
#'   primary key (`Run`, `Replicate`).
#' * `<name>_fixed` and `<name>_random`: `Run`, `Replicate`, `Row`
#'   (INTEGER, the row's position in its replicate's table), then the
#'   columns of [quillotTable()] or [quillotRandom()] of the replicate's
#'   refit (figures DOUBLE PRECISION, REAL in SQLite; text TEXT); primary
#'   key (`Run`, `Replicate`, `Row`).
#'
#' The keys store no replicate twice, even when two processes write the
#' same run at once: each chunk waits for the run's lock and skips the
#' replicates stored meanwhile. The same call after an interruption finds
#' its run by the fingerprint of the fit and its data, seed, type, group
#' and strata, and computes only the replicates not yet stored; a larger
#' `B` extends the run. With `seed = NULL` a stored run of the same data and settings goes
#' on with its own seed. A call under the same `name` whose settings differ
#' is refused: another run takes another `name`. Read back, the tables equal
#' those of a bootstrap kept in memory, to the last bit, except that
#' neither store keeps NaN (SQLite has none: it is NA in both) or the
#' element names of quillotTable()'s `Estimate` and `SE`. Several processes
#' on one SQLite file need a busy timeout on each connection, such as
#' `RSQLite::sqliteSetBusyHandler(con, 10000)`.
#' @noRd
NULL

# The run's lookup and each chunk's write are tried again a few times when
# they fail: another process may hold the lock, or have created the same
# run at the same moment. The fit's class and call are recorded, not
# compared: a fingerprint that covers the model as well as its data tells
# runs of other models apart.

# `store` as the user gave it: NULL (memory) or a DBI connection.
boot_store <- function(store, name, call = sys.call(-1L)) {
  if (is.null(store)) {
    env <- new.env(parent = emptyenv())
    env$chunks <- list()
    return(list(kind = "memory", env = env))
  }
  if (!inherits(store, "DBIConnection")) {
    fail(call, paste0("`store` must be NULL, to keep the replicates in memory, ",
      "or a DBI connection, such as DBI::dbConnect(RSQLite::SQLite(), \"boot.sqlite\") ",
      "returns; it is ", describe(store), "."))
  }
  # RPostgreSQL has no dbIsValid() method: such a connection is checked by
  # its first query.
  valid <- tryCatch(DBI::dbIsValid(store), error = function(e) NA)
  if (identical(valid, FALSE)) {
    fail(call, sprintf(paste0("`store` is a DBI connection (class %s) that is ",
      "closed or no longer valid: connect again with DBI::dbConnect()."),
      class_text(store)))
  }
  problem <- store_name_problem(name)
  if (!is.null(problem)) fail(call, problem)
  # RPostgreSQL's connections need their own writing (dbi_append()); its
  # and RPostgres's queries number their parameters.
  list(kind = "dbi", con = store, name = name,
    postgresql = inherits(store, "PostgreSQLConnection"),
    numbered = inherits(store, c("PostgreSQLConnection", "PqConnection")))
}

# PostgreSQL cuts names to 63 bytes; "_status" and "_random" take 7.
store_name_problem <- function(name) {
  if (is.character(name) && length(name) == 1L && !is.na(name) &&
      nzchar(name) && nchar(enc2utf8(name), "bytes") <= 56L &&
      !grepl("[[:cntrl:]]", name)) {
    return(NULL)
  }
  paste0("`name` must be a string of 1 to 56 bytes without control characters, ",
    "the prefix of the tables <name>_runs, <name>_status, <name>_fixed and ",
    "<name>_random; it is ", show_value(name), ".")
}

# The run that `info` describes: the stored one with the same settings,
# which is then extended to `info$B` replicates, or a new one. A stored run
# under the same name whose settings differ is an error naming what differs.
store_run <- function(store, info, call) {
  if (store$kind == "memory") {
    run <- c(list(id = 1L), info)
    run["seed"] <- list(info$seed %||% info$drawn_seed)
    return(run)
  }
  dbi_run(store, info, call)
}

# The replicates of `run` already stored, as a sorted integer vector.
store_done <- function(store, run) {
  if (store$kind == "memory") {
    return(sort(as.integer(unlist(lapply(store$env$chunks, function(ch) {
      ch$status$Replicate
    }), use.names = FALSE))))
  }
  dbi_done(store, run)
}

# Stores one chunk whole or not at all; replicates stored already (by
# another process working on the same run) are left as they are.
store_write <- function(store, run, chunk) {
  chunk <- lapply(chunk, plain_record)
  if (store$kind == "memory") {
    store$env$chunks[[length(store$env$chunks) + 1L]] <- chunk
    return(invisible())
  }
  dbi_write(store, run, chunk)
}

# One of the chunks' tables ("fixed", "random" or "status") for replicates
# 1 to `B`, ordered by replicate and, within one, in its table's order.
store_read <- function(store, run, which, B) {
  if (store$kind == "memory") {
    rows <- lapply(store$env$chunks, `[[`, which)
    rows <- rows[!vapply(rows, is.null, NA)]
    if (!length(rows)) return(NULL)
    out <- do.call(rbind, rows)
    out <- out[out$Replicate <= B, , drop = FALSE]
    out <- out[order(out$Replicate, method = "radix"), , drop = FALSE]
    row.names(out) <- NULL
    return(out)
  }
  dbi_read(store, run, which, B)
}

plain_record <- function(df) {
  if (is.null(df)) return(NULL)
  columns <- lapply(df, function(x) {
    names(x) <- NULL
    if (is.double(x)) x[is.nan(x)] <- NA_real_
    x
  })
  as_records(columns, names(df))
}

as_records <- function(columns, names) {
  n <- if (length(columns)) length(columns[[1L]]) else 0L
  structure(columns, names = names, class = "data.frame",
    row.names = .set_row_names(n))
}

# ---- the DBI store -----------------------------------------------------------

dbi_run <- function(store, info, call) {
  found <- dbi_retry(function() dbi_find_run(store, info))
  if (is.character(found)) fail(call, found)
  run <- c(list(id = found$id), info)
  run["seed"] <- list(found$seed)
  run
}

dbi_done <- function(store, run) {
  done <- dbi_get(store, paste("SELECT", dbi_id(store, "Replicate"), "FROM",
    dbi_table(store, "status"), "WHERE", dbi_id(store, "Run"), "=",
    dbi_mark(store, 1L), "ORDER BY", dbi_id(store, "Replicate")), list(run$id))
  as.integer(done$Replicate)
}

dbi_write <- function(store, run, chunk) {
  dbi_retry(function() {
    DBI::dbWithTransaction(store$con, {
      # The run's lock first: a process writing the same run waits here, and
      # then sees what that one stored.
      dbi_exec(store, paste("UPDATE", dbi_table(store, "runs"), "SET",
        dbi_id(store, "B"), "=", dbi_id(store, "B"), "WHERE", dbi_id(store, "Run"),
        "=", dbi_mark(store, 1L)), list(run$id))
      stored <- dbi_done(store, run)
      for (which in c("status", "fixed", "random")) {
        rows <- chunk[[which]]
        if (is.null(rows)) next
        rows <- rows[!rows$Replicate %in% stored, , drop = FALSE]
        dbi_append(store, which, run, rows)
      }
    })
  })
  invisible()
}

dbi_read <- function(store, run, which, B) {
  if (!DBI::dbExistsTable(store$con, dbi_name(store, which))) return(NULL)
  order <- dbi_id(store, c("Replicate", if (which != "status") "Row"))
  sql <- paste("SELECT * FROM", dbi_table(store, which), "WHERE",
    dbi_id(store, "Run"), "=", dbi_mark(store, 1L), "AND",
    dbi_id(store, "Replicate"), "<=", dbi_mark(store, 2L),
    "ORDER BY", paste(order, collapse = ", "))
  out <- if (store$postgresql) {
    DBI::dbWithTransaction(store$con, {
      # Servers before PostgreSQL 12 send doubles with 15 digits unless
      # asked for all of them.
      DBI::dbExecute(store$con, "SET LOCAL extra_float_digits = 3")
      dbi_get(store, sql, list(run$id, as.integer(B)))
    })
  } else {
    dbi_get(store, sql, list(run$id, as.integer(B)))
  }
  keep <- setdiff(names(out), c("Run", "Row"))
  as_records(unclass(out)[keep], keep)
}

# The stored run that `info` describes (extended to info$B), a new one, or
# the message saying how the run stored under this name differs.
dbi_find_run <- function(store, info) {
  given <- list(Fingerprint = info$fingerprint,
    Seed = if (!is.null(info$seed)) seed_text(info$seed),
    Type = info$type, Group = info$group, Strata = info$strata)
  given <- lapply(given, setting_text)
  compared <- names(given)[!(names(given) == "Seed" & is.null(info$seed))]
  DBI::dbWithTransaction(store$con, {
    dbi_create(store, "runs", c(Run = "INTEGER", Seed = "TEXT NOT NULL",
      B = "INTEGER NOT NULL", Type = "TEXT", Group = "TEXT", Strata = "TEXT",
      Class = "TEXT", Call = "TEXT", Fingerprint = "TEXT NOT NULL",
      Started = "TEXT NOT NULL"), "Run")
    dbi_create(store, "status", c(Run = "INTEGER NOT NULL",
      Replicate = "INTEGER NOT NULL", Status = "TEXT NOT NULL", Message = "TEXT"),
      c("Run", "Replicate"))
    runs <- dbi_get(store, paste("SELECT * FROM", dbi_table(store, "runs"),
      "ORDER BY", dbi_id(store, "Run")))
    same <- vapply(seq_len(nrow(runs)), function(i) {
      all(vapply(compared, function(s) identical(runs[[s]][i], given[[s]]), NA))
    }, NA)
    if (any(same)) {
      dbi_extend_run(store, runs[which(same)[1L], ], info$B)
    } else if (nrow(runs)) {
      run_differs(store$name, runs[nrow(runs), ], given, compared)
    } else {
      dbi_add_run(store, info, given)
    }
  })
}

dbi_extend_run <- function(store, stored, B) {
  if (B > stored$B) {
    dbi_exec(store, paste("UPDATE", dbi_table(store, "runs"), "SET",
      dbi_id(store, "B"), "=", dbi_mark(store, 1L), "WHERE",
      dbi_id(store, "Run"), "=", dbi_mark(store, 2L)),
      list(as.integer(B), stored$Run))
  }
  list(id = as.integer(stored$Run), seed = seed_of(stored$Seed))
}

# A name holds one run (another is refused), so a new run is the first.
dbi_add_run <- function(store, info, given) {
  seed <- info$seed %||% info$drawn_seed
  call <- if (is.character(info$call)) paste(info$call, collapse = "\n") else
    deparse1(info$call, collapse = "\n")
  dbi_append(store, "runs", NULL, as_records(list(1L, seed_text(seed),
    as.integer(info$B), given$Type, given$Group, given$Strata,
    paste(info$class, collapse = "/"), call, given$Fingerprint,
    format(Sys.time(), "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")),
    c("Run", "Seed", "B", "Type", "Group", "Strata", "Class", "Call",
      "Fingerprint", "Started")))
  list(id = 1L, seed = as.integer(seed))
}

run_differs <- function(name, stored, given, compared) {
  labels <- c(Fingerprint = "the fingerprint of the fit and its data", Seed = "seed",
    Type = "type", Group = "group", Strata = "strata")
  shown <- function(x, setting) {
    if (is.na(x)) "NULL" else if (setting == "Seed") x else paste0("\"", x, "\"")
  }
  differ <- compared[!vapply(compared, function(s) {
    identical(stored[[s]][1L], given[[s]])
  }, NA)]
  sprintf(paste0("`store` holds a bootstrap run named %s whose settings ",
    "differ from this call's: %s. Use another `name` for another run."),
    encodeString(name, quote = "\""),
    paste(sprintf("%s is %s there, %s here", labels[differ],
      vapply(differ, function(s) shown(stored[[s]][1L], s), ""),
      vapply(differ, function(s) shown(given[[s]], s), "")), collapse = "; "))
}

setting_text <- function(x) {
  if (is.null(x)) return(NA_character_)
  if (is.character(x) && length(x) == 1L) return(enc2utf8(x))
  deparse1(x)
}

seed_text <- function(seed) paste(as.integer(seed), collapse = " ")

seed_of <- function(text) as.integer(strsplit(text, " ", fixed = TRUE)[[1L]])

# Another process may hold the lock or create the same run at the same
# moment; a transaction that failed is tried again a few times.
dbi_retry <- function(code, tries = 5L) {
  for (i in seq_len(tries)) {
    result <- tryCatch(list(value = code()), error = function(e) e)
    if (!inherits(result, "error")) return(result$value)
    if (i < tries) Sys.sleep(0.1 * i)
  }
  stop(result)
}

# Checked first: PostgreSQL notices every CREATE TABLE IF NOT EXISTS of a
# table that exists.
dbi_create <- function(store, which, types, key) {
  if (DBI::dbExistsTable(store$con, dbi_name(store, which))) return()
  DBI::dbExecute(store$con, paste0("CREATE TABLE IF NOT EXISTS ",
    dbi_table(store, which), " (", paste(dbi_id(store, names(types)), types,
      collapse = ", "), ", PRIMARY KEY (", paste(dbi_id(store, key), collapse = ", "),
    "))"))
}

# Appends `rows` to a table, adding the run and, for fixed and random, each
# row's position in its replicate's table; creates those tables first.
dbi_append <- function(store, which, run, rows) {
  if (which %in% c("fixed", "random")) {
    position <- as.integer(stats::ave(seq_along(rows$Replicate), rows$Replicate,
      FUN = seq_along))
    rows <- as_records(c(list(rep(run$id, nrow(rows)), rows$Replicate, position),
      rows[-1L]),
      c("Run", "Replicate", "Row", names(rows)[-1L]))
    types <- vapply(rows, dbi_type, "", store = store)
    types[1:3] <- paste(types[1:3], "NOT NULL")
    dbi_create(store, which, types, c("Run", "Replicate", "Row"))
  } else if (which == "status") {
    rows <- as_records(c(list(rep(run$id, nrow(rows))), rows),
      c("Run", names(rows)))
  }
  if (!nrow(rows)) return()
  if (!store$postgresql) {
    DBI::dbAppendTable(store$con, dbi_name(store, which), rows)
    return()
  }
  # RPostgreSQL has no dbAppendTable() of its own (DBI's writes `?`
  # placeholders, which PostgreSQL does not read) and sends each parameter
  # as text, NA as the text "NA": the values go as text with all their
  # digits, and a missing one as NULL in place of its parameter.
  text <- vapply(rows, pg_text, character(nrow(rows)))
  if (nrow(rows) == 1L) text <- matrix(text, nrow = 1L)
  per <- max(1L, 30000L %/% ncol(rows))
  for (start in seq(1L, nrow(rows), by = per)) {
    values <- t(text[start:min(nrow(rows), start + per - 1L), , drop = FALSE])
    given <- !is.na(values)
    marks <- matrix("NULL", nrow(values), ncol(values))
    marks[given] <- paste0("$", seq_len(sum(given)))
    DBI::dbExecute(store$con, paste0("INSERT INTO ", dbi_table(store, which),
      " (", paste(dbi_id(store, names(rows)), collapse = ", "), ") VALUES ",
      paste0("(", apply(marks, 2L, paste, collapse = ", "), ")", collapse = ", ")),
      params = values[given])
  }
}

dbi_type <- function(x, store) {
  if (is.integer(x)) return("INTEGER")
  if (is.double(x)) {
    return(if (inherits(store$con, "SQLiteConnection")) "REAL" else "DOUBLE PRECISION")
  }
  if (is.character(x)) return("TEXT")
  stop("the bootstrap's store keeps integer, double and character columns, not ",
    describe(x), call. = FALSE)
}

pg_text <- function(x) {
  if (is.character(x)) return(enc2utf8(x))
  if (is.integer(x)) return(as.character(x))
  out <- sprintf("%.17g", x)
  out[is.na(x)] <- NA_character_
  out[is.infinite(x)] <- ifelse(x[is.infinite(x)] > 0, "Infinity", "-Infinity")
  out
}

dbi_get <- function(store, sql, params = NULL) {
  if (is.null(params)) return(DBI::dbGetQuery(store$con, sql))
  DBI::dbGetQuery(store$con, sql, params = dbi_params(store, params))
}

dbi_exec <- function(store, sql, params) {
  DBI::dbExecute(store$con, sql, params = dbi_params(store, params))
}

dbi_params <- function(store, params) {
  if (store$postgresql) unlist(lapply(params, pg_text)) else params
}

dbi_mark <- function(store, i) if (store$numbered) paste0("$", i) else rep("?", length(i))

dbi_name <- function(store, which) paste0(store$name, "_", which)

dbi_table <- function(store, which) dbi_id(store, dbi_name(store, which))

dbi_id <- function(store, x) as.character(DBI::dbQuoteIdentifier(store$con, x))
