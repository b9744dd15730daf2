# Keeping a bootstrap's results: in memory, or in a database through DBI.
# Only the calling process writes, one chunk at a time, as soon as the chunk
# is back; a run is found again by what defines it, so that the same call
# after an interruption computes only what is missing.
#
# A store is a list with `kind` ("memory" or "dbi"), and for "dbi" the
# connection `con` and the tables' `name` prefix. A run is a list with `id`,
# `seed`, `B` and the rest of what boot_run_info() gives.
#
# A chunk, as the running room hands it over, is a list of three data
# frames, each with an integer "Replicate" column first:
#   status: "Replicate", "Status" ("ok", "warning" or "error"), "Message"
#           (character, NA where there is none); one row per replicate;
#   fixed:  "Replicate", then quillotTable()'s columns, one row per
#           replicate and row of its table ("Parameter" is the row's name:
#           the refits' tables are built without labels);
#   random: "Replicate", then quillotRandom()'s columns (no rows for fits
#           without random effects).

# `store` as the user gave it: NULL (memory) or a DBI connection.
boot_store <- function(store, name) {
  if (is.null(store)) {
    env <- new.env(parent = emptyenv())
    env$chunks <- list()
    return(list(kind = "memory", env = env))
  }
  list(kind = "dbi", con = store, name = name)
}

# The run that `info` describes: the stored one with the same settings,
# which is then extended to `info$B` replicates, or a new one. A stored run
# under the same name whose settings differ is an error naming what differs.
store_run <- function(store, info, call) {
  if (store$kind == "memory") return(c(list(id = 1L), info))
  dbi_run(store, info, call)
}

# The replicates of `run` already stored, as a sorted integer vector.
store_done <- function(store, run) {
  if (store$kind == "memory") {
    return(sort(unlist(lapply(store$env$chunks, function(ch) {
      ch$status$Replicate
    }), use.names = FALSE)))
  }
  dbi_done(store, run)
}

# Stores one chunk whole or not at all; replicates stored already (by
# another process working on the same run) are left as they are.
store_write <- function(store, run, chunk) {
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
