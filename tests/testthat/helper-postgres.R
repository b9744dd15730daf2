# A throwaway PostgreSQL server for the tests of the bootstrap's store:
# a cluster in a fresh temporary directory, reached through a Unix socket
# only (no TCP port, so nothing else on the machine sees it), started on
# first use and stopped by pg_ctl when the test run's R process ends. The
# server refuses to run as root: as root it runs as the `postgres` user, in
# a directory under /tmp that user owns (R's own temporary directory is
# private to root); as anyone else, as that user in R's temporary directory.

postgres_server <- new.env(parent = emptyenv())

postgres_binaries <- function() {
  dirs <- Sys.glob("/usr/lib/postgresql/*/bin")
  dirs <- dirs[file.exists(file.path(dirs, "initdb")) &
    file.exists(file.path(dirs, "pg_ctl"))]
  if (!length(dirs)) return(NULL)
  # The newest version, when several are installed.
  versions <- numeric_version(basename(dirname(dirs)), strict = FALSE)
  dirs[order(versions, decreasing = TRUE)][1L]
}

# Runs a server program as the user the server runs as; TRUE if it ended
# with status 0.
postgres_as_owner <- function(program, args, log) {
  if (postgres_server$as_root) {
    args <- c("-u", "postgres", "--", program, args)
    program <- Sys.which("runuser")
  }
  status <- suppressWarnings(system2(program, shQuote(args), stdout = log,
    stderr = log))
  identical(as.integer(status), 0L)
}

# Why this machine cannot run the server, or NULL.
postgres_problem <- function() {
  if (!requireNamespace("RPostgreSQL", quietly = TRUE)) {
    return("RPostgreSQL is not installed (Debian: r-cran-rpostgresql)")
  }
  if (.Platform$OS.type != "unix") return("the server is started on Unix only")
  if (is.null(postgres_binaries())) {
    return("PostgreSQL's server is not installed (no initdb and pg_ctl under /usr/lib/postgresql/*/bin; Debian: postgresql)")
  }
  root <- identical(system2("id", "-u", stdout = TRUE), "0")
  if (root && !nzchar(Sys.which("runuser"))) {
    return("running as root without runuser, which starts the server as the postgres user")
  }
  if (root && !identical(suppressWarnings(system2("id", c("-u", "postgres"),
      stdout = FALSE, stderr = FALSE)), 0L)) {
    return("running as root, and there is no postgres user to run the server as")
  }
  NULL
}

postgres_start <- function() {
  bin <- postgres_binaries()
  postgres_server$as_root <- identical(system2("id", "-u", stdout = TRUE), "0")
  base <- if (postgres_server$as_root) "/tmp" else tempdir()
  dir <- tempfile("quillot-pg-", tmpdir = base)
  dir.create(dir, mode = "0700")
  if (postgres_server$as_root) system2("chown", c("postgres:", shQuote(dir)))
  postgres_server$dir <- dir
  data <- file.path(dir, "data")
  log <- file.path(dir, "server.log")
  postgres_server$pg_ctl <- file.path(bin, "pg_ctl")
  postgres_server$data <- data
  reg.finalizer(postgres_server, function(e) postgres_stop(), onexit = TRUE)
  ok <- postgres_as_owner(file.path(bin, "initdb"), c("-D", data, "-A", "trust",
    "-U", "postgres", "-E", "UTF8", "--no-locale", "--no-sync"), log)
  if (ok) {
    # Written by the owner: the configuration must stay theirs.
    conf <- c("listen_addresses = ''", sprintf("unix_socket_directories = '%s'", dir),
      "fsync = off", "synchronous_commit = off", "full_page_writes = off")
    postgres_as_owner("sh", c("-c", sprintf("printf '%%s\\n' %s >> %s",
      paste(shQuote(conf), collapse = " "), shQuote(file.path(data, "postgresql.conf")))), log)
    ok <- postgres_as_owner(postgres_server$pg_ctl, c("start", "-w", "-t", "30",
      "-D", data, "-l", file.path(dir, "postgres.log")), log)
  }
  if (!ok) {
    server_log <- file.path(dir, "postgres.log")
    lines <- c(readLines(log, warn = FALSE),
      if (file.exists(server_log)) readLines(server_log, warn = FALSE))
    postgres_server$problem <- paste("the PostgreSQL server did not start:",
      paste(utils::tail(lines, 5L), collapse = " | "))
    return(invisible(FALSE))
  }
  postgres_server$running <- TRUE
  invisible(TRUE)
}

postgres_stop <- function() {
  if (isTRUE(postgres_server$running)) {
    postgres_as_owner(postgres_server$pg_ctl, c("stop", "-m", "fast", "-w",
      "-D", postgres_server$data), file.path(postgres_server$dir, "stop.log"))
    postgres_server$running <- FALSE
  }
  if (!is.null(postgres_server$dir)) unlink(postgres_server$dir, recursive = TRUE)
  postgres_server$dir <- NULL
}

# A new connection to the test server's database, or a skip saying why
# there is none. Not on CRAN, whose machines are not ours to start servers
# on: there the store is tested on SQLite.
postgres_connect <- function() {
  skip_on_cran()
  if (is.null(postgres_server$problem) && !isTRUE(postgres_server$running)) {
    postgres_server$problem <- postgres_problem()
    if (is.null(postgres_server$problem)) postgres_start()
  }
  if (!is.null(postgres_server$problem)) skip(postgres_server$problem)
  DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = postgres_server$dir,
    user = "postgres", dbname = "postgres")
}
