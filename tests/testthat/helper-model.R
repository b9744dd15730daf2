# A model of quillotParFixedDf() written with R's own operations, and a
# generator of random inputs to compare the two on (see test-fuzz.R).

estimate_columns <- c("Estimate", "SE")

# Runs `expr`, returning its value, the message of the error it raised, and
# the messages of the warnings it gave (unless warnings are errors anyway).
capture <- function(expr, warnings = TRUE) {
  out <- list(value = NULL, error = NULL, warnings = character())
  run <- function() {
    tryCatch(out$value <<- expr, error = function(e) {
      out$error <<- conditionMessage(e)
    })
  }
  if (warnings) {
    withCallingHandlers(run(), warning = function(w) {
      out$warnings <<- c(out$warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  } else {
    run()
  }
  out
}

# What a flag that is not a single logical value is told after Rcpp's text.
flag_note <- "useRowNames must be TRUE or FALSE."

model_flag <- function(flag) {
  n <- length(flag)
  if (n != 1L) {
    # A long vector's length is a double.
    stop(sprintf("Expecting a single value: [extent=%s]. %s",
      format(n, scientific = FALSE), flag_note))
  }
  type <- typeof(flag)
  if (!type %in% c("logical", "integer", "double", "complex", "raw")) {
    stop(sprintf(
      "Not compatible with requested type: [type=%s; target=logical]. %s",
      type, flag_note
    ))
  }
  value <- as.vector(unclass(flag), "logical")
  is.na(value) || value
}

# The row names stored on a list other than the table, given the table's:
# automatic row names stay automatic, others are set as R sets them.
model_stored_rows <- function(table, rows) {
  info <- .row_names_info(table, 0L)
  if (is.integer(info) && length(info) == 2L && is.na(info[1L])) {
    n <- abs(info[2L])
    return(if (n > 0L) c(NA_integer_, -n) else integer(0))
  }
  rows
}

not_a_table <- function(what) stop("Not a table: ", what, call. = FALSE)

# The message for a known column that cannot become double.
conversion_error <- function(type, column, converted) {
  quoted <- sprintf("\"%s\"", converted)
  others <- switch(as.character(min(length(quoted), 2L)),
    "0" = "no other column was converted.",
    "1" = paste(quoted, "was converted already."),
    paste(paste(quoted[-length(quoted)], collapse = ", "), "and",
      quoted[length(quoted)], "were converted already.")
  )
  sprintf(paste("Not compatible with requested type: [type=%s; target=double].",
    "Column \"%s\" cannot become double; %s"), type, column, others)
}

# Where a model fit, or a list of fits, was passed instead of a table.
build_table <- "build a model fit's table with quillotTable(fit)."

# How a message names the i-th element of a list: by its name, or else by
# its position.
element_label <- function(names, i) {
  name <- if (i <= length(names)) names[[i]] else NA_character_
  if (is.na(name) || !nzchar(name)) as.character(i) else quoted(name)
}

# A name in double quotes; one marked as bytes, which R will not translate,
# with each byte beyond ASCII escaped, as R prints it.
quoted <- function(name) {
  if (Encoding(name) == "bytes") {
    bytes <- as.integer(charToRaw(name))
    name <- paste(ifelse(bytes >= 128L, sprintf("\\x%02x", bytes),
      vapply(bytes, function(b) rawToChar(as.raw(b)), "")), collapse = "")
  }
  sprintf("\"%s\"", name)
}

column_types <- c("logical", "integer", "double", "complex", "character",
  "raw", "list")

# The rows of a column of a list without row names, as data.frame() counts
# them.
model_column_rows <- function(x) {
  if (inherits(x, "data.frame")) return(.row_names_info(x, 2L))
  d <- attr(x, "dim", exact = TRUE)
  if (length(d)) d[[1L]] else length(unclass(x))
}

# The row names a column offers, as data.frame() takes them.
model_column_row_names <- function(x) {
  if (inherits(x, "data.frame")) {
    return(if (.row_names_info(x, 1L) > 0L) attr(x, "row.names", exact = TRUE))
  }
  d <- attr(x, "dim", exact = TRUE)
  if (length(d) == 1L || length(d) == 0L) return(names(unclass(x)))
  attr(x, "dimnames", exact = TRUE)[[1L]]
}

usable_row_names <- function(names, rows) {
  if (is.integer(names)) {
    return(length(names) == rows && !anyDuplicated(names))
  }
  is.character(names) && length(names) == rows && rows > 0 &&
    !anyNA(names) && any(nzchar(names)) && !anyDuplicated(names)
}

# Refuses an element that cannot be a column of a data frame.
model_column_check <- function(x, labels, i) {
  # An S4 object that is not a vector (an S4 model fit) is named by its
  # class, as a fit in a list of fits is.
  if (typeof(x) == "S4") {
    not_a_table(sprintf(
      "element %s is of class %s, which cannot be a column; %s",
      element_label(labels, i), quoted(class(x)[[1L]]), build_table))
  }
  if (!typeof(x) %in% column_types) {
    not_a_table(sprintf("element %s is of type %s, which cannot be a column.",
      element_label(labels, i), typeof(x)))
  }
  if (inherits(x, "POSIXlt")) {
    not_a_table(sprintf(paste("element %s is a POSIXlt date-time; convert",
      "it with as.POSIXct() first."), element_label(labels, i)))
  }
}

# The list that as.list() made of a table with row names must have a row
# for each of them in every element.
model_fits_rows <- function(work, n) {
  cols <- unclass(work)
  labels <- attr(work, "names", exact = TRUE)
  for (i in seq_along(cols)) {
    model_column_check(cols[[i]], labels, i)
    m <- model_column_rows(cols[[i]])
    if (m != n) {
      not_a_table(sprintf("it has %s row names, but element %s has %s rows.",
        format(n, scientific = FALSE), element_label(labels, i),
        format(m, scientific = FALSE)))
    }
  }
}

# A list without row names is a table when every element can be a column of
# a data frame, all with the same number of rows, and it is not a list of
# tables. Its row names are then made as data.frame() makes them: from the
# first element that offers usable ones, else automatic. Returns the row
# names to store and the element names they give.
model_made_rows <- function(work) {
  cols <- unclass(work)
  labels <- attr(work, "names", exact = TRUE)
  if (length(cols) && all(vapply(cols, inherits, NA, "data.frame"))) {
    not_a_table("it is a list of tables; normalise each table on its own.")
  }
  # Elements are looked at in order; the first that does not fit is named.
  rows <- NULL
  for (i in seq_along(cols)) {
    x <- cols[[i]]
    model_column_check(x, labels, i)
    # A list of a class of its own (a model fit) is not a column, as
    # data.frame() decides: as.data.frame() has no method for it (it has
    # one for base R's versions).
    if (typeof(x) == "list" && is.object(x) &&
      !inherits(x, c("data.frame", "AsIs", "numeric_version"))) {
      not_a_table(sprintf(
        "element %s is of class %s, which cannot be a column; %s",
        element_label(labels, i), quoted(class(x)[[1L]]), build_table))
    }
    if (element_label(labels, i) == as.character(i)) {
      not_a_table(sprintf("element %d has no name.", i))
    }
    m <- as.double(model_column_rows(x))
    if (!is.null(rows) && m != rows) {
      not_a_table(sprintf(
        "it has no row names and its elements differ in length (%s and %s); %s",
        format(rows, scientific = FALSE), format(m, scientific = FALSE),
        build_table))
    }
    rows <- m
  }
  n <- if (is.null(rows)) 0 else rows
  if (n > .Machine$integer.max) {
    not_a_table(sprintf("it has more rows than a data frame can hold (%s).",
      format(n, scientific = FALSE)))
  }
  for (x in cols) {
    names <- model_column_row_names(x)
    if (usable_row_names(names, n)) return(list(stored = names, names = names))
  }
  list(
    stored = if (n > 0) c(NA_integer_, -as.integer(n)) else integer(0),
    names = seq_len(n)
  )
}

# Whether base R's as.list() has a method for `x` other than the default,
# for one of the classes S3 dispatch uses (an S4 object's include those it
# extends), where dispatch finds one for a call made at top level: defined
# in the workspace, registered, or base R's own (not in attached packages,
# which dispatch passes over).
model_has_as_list <- function(x) {
  registered <- get(".__S3MethodsTable__.", envir = asNamespace("base"))
  found <- function(method, env) {
    is.function(get0(method, envir = env, inherits = FALSE))
  }
  any(vapply(paste0("as.list.", .class2(x)), function(method) {
    found(method, globalenv()) || found(method, registered) ||
      found(method, baseenv())
  }, NA))
}

# The caller's object as the model leaves it goes to `state$after`, also when
# the model stops half way.
model_body <- function(table, flag, state) {
  use_row_names <- model_flag(flag)
  is_list <- typeof(table) == "list"
  # A matrix would be a list of its cells; a POSIXlt, a list of its fields.
  # A list with row names is neither.
  dims <- attr(table, "dim", exact = TRUE)
  no_rows <- is.null(attr(table, "row.names", exact = TRUE))
  if (!is.null(dims) && (!is_list || no_rows)) {
    not_a_table(sprintf("it is %s; convert it with as.data.frame() first.",
      if (length(dims) == 2L) "a matrix" else "an array"))
  }
  if (is_list && no_rows && inherits(table, "POSIXlt")) {
    not_a_table("it is a POSIXlt date-time.")
  }
  # An S4 object that is not a vector has columns only through an as.list()
  # method of its own; without one it is a model fit (lme4's, stats4's).
  if (typeof(table) == "S4" && !model_has_as_list(table)) {
    not_a_table(sprintf("it is of class %s, which has no columns; %s",
      quoted(class(table)[[1L]]), build_table))
  }
  # data.table's .SD is normalised as an unlocked copy; so is whatever
  # as.list() returns, where R's copy-on-modify keeps its holders intact.
  # The as.list() is base R's, whatever the workspace calls so.
  locked <- !is.null(attr(table, ".data.table.locked", exact = TRUE))
  in_place <- is_list && !locked
  work <- if (is_list) table else base::as.list(table)
  if (locked) attr(work, ".data.table.locked") <- NULL
  if (typeof(work) != "list") {
    stop(sprintf(
      "Not compatible with requested type: [type=%s; target=list].",
      typeof(work)
    ))
  }
  labels <- attr(work, "names", exact = TRUE)
  if (!is_list && length(work) &&
    (is.null(labels) || anyNA(labels) || !all(nzchar(labels)))) {
    not_a_table(paste("as.list() gives it elements without names; convert",
      "it with as.data.frame() first."))
  }
  # The row names: the table's (already in place on the table itself and on
  # a copy of it), else those of the list as.list() gave, else made from the
  # columns.
  rows <- attr(table, "row.names", exact = TRUE)
  new_rows <- NULL
  if (!is.null(rows)) {
    if (!is_list) {
      model_fits_rows(work, length(rows))
      new_rows <- model_stored_rows(table, rows)
    }
  } else if (!is.null(attr(work, "row.names", exact = TRUE))) {
    rows <- attr(work, "row.names", exact = TRUE)
  } else {
    made <- model_made_rows(work)
    new_rows <- made$stored
    rows <- made$names
  }
  classes <- attr(work, "class", exact = TRUE)
  work <- unclass(work)
  names <- attr(work, "names", exact = TRUE)
  # A matrix or array under a known name is refused before any column is
  # converted.
  for (column in known_columns) {
    pos <- match(column, names)
    d <- if (!is.na(pos)) attr(work[[pos]], "dim", exact = TRUE)
    if (length(d) >= 2L) {
      not_a_table(sprintf(
        "column \"%s\" is %s, not one value per row; give it one of its columns.",
        column, if (length(d) == 2L) "a matrix" else "an array"))
    }
  }
  # The known columns converted (or named) so far, for the message of a
  # column that cannot be.
  converted <- character()
  for (column in known_columns) {
    pos <- match(column, names)
    if (is.na(pos)) next
    x <- work[[pos]]
    type <- if (typeof(x) == "integer" && inherits(x, "factor")) {
      "factor"
    } else if (typeof(x) == "double" && inherits(x, "integer64")) {
      "integer64"
    } else if (!typeof(x) %in% c("logical", "integer", "double", "complex",
      "raw")) {
      typeof(x)
    }
    if (!is.null(type)) {
      stop(conversion_error(type, column, converted), call. = FALSE)
    }
    if (typeof(x) != "double" || column %in% estimate_columns) {
      converted <- c(converted, column)
    }
    storage.mode(x) <- "double"
    if (column %in% estimate_columns) {
      names(x) <- if (use_row_names) rows
    }
    work[[pos]] <- x
    if (in_place) {
      state$after <- work
      attr(state$after, "class") <- classes
    }
  }
  if (!is.null(new_rows)) attr(work, "row.names") <- new_rows
  attr(work, "class") <- "data.frame"
  if (in_place) state$after <- work
  work
}

model_normalise <- function(table, flag, warnings = TRUE) {
  state <- new.env()
  state$after <- table
  out <- capture(model_body(table, flag, state), warnings)
  out$after <- state$after
  out
}

# ---- random inputs -------------------------------------------------------

near_misses <- c(
  "estimate", "ESTIMATE", "SE ", " SE", "se", "RSE", "%rse", "% RSE",
  "Back transformed", "CI lower", "CI  Upper", "CIUpper", "BSV(SD) ",
  "BSV(CV)", "BSV (CV%)", "BSV(CV% or SD )", "Shrink(SD)", "Shrink (SD)%",
  "Estimate.1", "SE.x"
)
other_names <- c("Parameter", "n", "Fixed", "label", "")

pick <- function(x, n = 1) x[sample.int(length(x), n, replace = TRUE)]

fuzz_column <- function(n) {
  kind <- pick(c(
    "logical", "integer", "double", "complex", "raw", "character", "list",
    "factor", "NULL", "seq", "realseq", "double", "integer", "array",
    "matrix", "data.frame", "POSIXlt", "function", "integer64"
  ))
  x <- switch(kind,
    logical = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    integer = sample(c(-3:3, NA), n, replace = TRUE),
    double = sample(c(0.5, -1.25, 1e10, NA, NaN, Inf, 0), n, replace = TRUE),
    complex = complex(
      real = sample(c(1, -2, NA), n, replace = TRUE),
      imaginary = if (runif(1) < 0.7) 0 else sample(c(0, 1), n, replace = TRUE)
    ),
    raw = as.raw(sample(0:255, n, replace = TRUE)),
    character = sample(c("0.5", "a", NA), n, replace = TRUE),
    list = as.list(seq_len(n)),
    factor = factor(sample(c("0.5", "1.2"), n, replace = TRUE)),
    "NULL" = NULL,
    seq = seq_len(n),
    realseq = as.double(seq_len(n)),
    # A one-dimensional array, as tapply() gives, with or without dimnames.
    array = array(sample(c(0.5, 2, NA), n, replace = TRUE), n,
      if (n > 0 && runif(1) < 0.7) list(fuzz_names(n))),
    # Matrix and data frame columns, as data.frame() and cbind() make them.
    matrix = matrix(sample(c(1L, NA, 3L), 2 * n, replace = TRUE), n, 2,
      dimnames = list(if (n > 0 && runif(1) < 0.5) fuzz_names(n),
        c("lower", "upper"))),
    data.frame = data.frame(lower = seq_len(n) / 2,
      row.names = if (n > 0 && runif(1) < 0.5) paste0("r", seq_len(n))),
    POSIXlt = as.POSIXlt(as.POSIXct("2024-01-01", tz = "UTC") + seq_len(n)),
    "function" = mean,
    # bit64's class, as RSQLite reads large integers; its bits are not its
    # values.
    integer64 = structure(double(n), class = "integer64")
  )
  if (is.atomic(x) && !is.null(x) && is.null(dim(x)) && n > 0 &&
    runif(1) < 0.3) {
    names(x) <- fuzz_names(n)
  }
  if (!is.null(x) && runif(1) < 0.1) attr(x, "units") <- "h"
  x
}

# Names for n elements: mostly usable as row names, sometimes duplicated,
# blank or missing.
fuzz_names <- function(n) {
  switch(pick(c("plain", "plain", "plain", "duplicated", "blank", "missing")),
    plain = paste0("v", seq_len(n)),
    duplicated = rep("v", n),
    blank = replace(paste0("v", seq_len(n)), 1L, ""),
    missing = replace(paste0("v", seq_len(n)), n, NA)
  )
}

fuzz_rows <- function(n) {
  m <- max(0L, n + pick(c(0L, 0L, 0L, 0L, 1L, -1L)))
  switch(pick(c("auto", "character", "integer", "none")),
    auto = c(NA_integer_, -m),
    character = paste0("p", seq_len(m)),
    integer = sample(100L, m),
    none = NULL
  )
}

fuzz_flag <- function() {
  if (runif(1) < 0.8) return(pick(c(TRUE, FALSE)))
  pick(list(
    NA, 0L, 3L, NA_integer_, 0, -0.5, NaN, 0i, 1i, as.raw(0), as.raw(2),
    factor("x"), logical(0), c(TRUE, TRUE), NULL, "TRUE", list(TRUE),
    quote(x), 1:3, c("a", "b")
  ))[[1]]
}

# One case, made only from `seed`: calling it twice gives two equal inputs.
fuzz_case <- function(seed) {
  set.seed(seed)
  n <- pick(c(0L, 1L, 2L, 3L, 5L))
  ncol <- pick(0:7)
  name_pool <- pick(list(known_columns, near_misses, other_names, NA_character_),
    ncol)
  names <- vapply(name_pool, pick, "")
  columns <- lapply(seq_len(ncol), function(i) {
    fuzz_column(if (runif(1) < 0.9) n else n + 1L)
  })
  rows <- fuzz_rows(n)
  kind <- pick(c(
    "data.frame", "data.frame", "tibble", "list", "list", "unnamed",
    "classed", "atomic", "environment", "pairlist", "NULL", "odd", "broken",
    "data.table", "symbol", "call", "formula", "held_env", "held_attr",
    "returns_df", "fit", "matrix", "array", "vector", "tables", "POSIXlt",
    "s4_fit", "s4_listed"
  ))
  if (kind == "data.table" && !requireNamespace("data.table", quietly = TRUE)) {
    kind <- "data.frame"
  }
  table <- switch(kind,
    data.frame = structure(columns, names = names, row.names = rows,
      class = "data.frame"),
    tibble = structure(columns, names = names, row.names = rows,
      class = c("tbl_df", "tbl", "data.frame")),
    list = structure(columns, names = names, row.names = rows),
    unnamed = structure(columns, row.names = rows),
    classed = structure(columns, names = names, class = "fit_table",
      model = "foce"),
    atomic = structure(
      sample(c(1L, NA, 2L), ncol, replace = TRUE),
      names = if (ncol > 0) names, row.names = rows[seq_len(min(1, length(rows)))]
    ),
    environment = {
      e <- new.env()
      for (i in seq_len(ncol)) {
        if (!is.na(names[i]) && nzchar(names[i])) assign(names[i], columns[[i]], e)
      }
      e
    },
    pairlist = as.pairlist(structure(columns, names = names)),
    "NULL" = NULL,
    # Language objects are data: evaluating them would find the global
    # table, run the code or fail.
    symbol = as.name(pick(c("quillot_fuzz_global", "Estimate", "T"))),
    call = pick(list(
      quote(quillot_fuzz_global),
      as.call(c(as.name("list"), structure(columns, names = names))),
      quote(stop("evaluated")),
      call("quillot_fuzz_effect")
    ))[[1]],
    formula = {
      f <- pick(list(Estimate ~ SE, ~ quillot_fuzz_global, y ~ x + z))[[1]]
      # One environment for every replay of the case.
      environment(f) <- globalenv()
      f
    },
    # as.list() methods that return a table something else still holds.
    held_env = {
      e <- structure(new.env(), class = "quillot_fuzz_held")
      e$tab <- structure(columns, names = names, row.names = rows,
        class = "data.frame")
      e
    },
    held_attr = structure(1:2, class = "quillot_fuzz_held_attr",
      tab = structure(columns, names = names, row.names = rows,
        class = "data.frame")),
    # as.list() methods that return a fresh table, with or without row
    # names of their own.
    returns_df = structure(list(columns = columns, names = names, rows = rows),
      class = "quillot_fuzz_fresh"),
    # S4 objects that are not vectors: a fit, whose class has no as.list()
    # method, and one whose class has a method that gives its table.
    s4_fit = methods::new("quillotFuzzFit", coef = stats::setNames(
      sample(c(0.5, 1.2, NA), ncol, replace = TRUE), names)),
    s4_listed = methods::new("quillotFuzzListed",
      tab = structure(columns, names = names, row.names = rows,
        class = "data.frame")),
    # A model fit passed by mistake: a list without row names whose elements
    # differ in length.
    fit = {
      d <- data.frame(x = 1:8, y = c(2.1, 3.9, 6.2, 8.1, 9.8, 12.2, 13.8, 16.1))
      # One environment for every replay of the case.
      f <- y ~ x
      environment(f) <- globalenv()
      switch(pick(c("lm", "glm", "nls")),
        lm = stats::lm(f, d),
        glm = stats::glm(f, stats::Gamma(), d),
        nls = stats::nls(y ~ a * x, d, start = list(a = 1))
      )
    },
    # What users pass by mistake: a coefficient matrix, an array, a bare
    # vector, the tables of several fits in one list.
    matrix = matrix(sample(c(0.5, 1.2, NA), 2 * max(n, 1), replace = TRUE),
      ncol = 2, dimnames = list(NULL, pick(list(c("Estimate", "SE"), NULL))[[1]])),
    array = array(seq_len(8), c(2, 2, 2)),
    POSIXlt = as.POSIXlt(as.POSIXct("2024-01-01", tz = "UTC") + seq_len(n)),
    vector = sample(c(1L, NA, 2L), max(n, 1), replace = TRUE),
    tables = lapply(seq_len(pick(1:3)), function(i) {
      structure(columns, names = names, row.names = rows, class = "data.frame")
    }),
    odd = structure(1:2, class = "quillot_fuzz_odd"),
    broken = structure(1:2, class = "quillot_fuzz_broken"),
    data.table = {
      dt <- suppressWarnings(data.table::as.data.table(structure(
        lapply(seq_len(max(ncol, 1)), function(i) {
          x <- fuzz_column(n)
          if (is.null(x)) seq_len(n) else x
        }),
        names = paste0("c", seq_len(max(ncol, 1)))
      )))
      usable <- names[seq_len(ncol)]
      usable[is.na(usable) | !nzchar(usable)] <- "V"
      data.table::setnames(dt, names(dt)[seq_len(ncol)], usable)
      dt
    }
  )
  list(
    table = table, flag = fuzz_flag(), warn2 = runif(1) < 0.05,
    hold = runif(1) < 0.5, mask = runif(1) < 0.05, kind = kind
  )
}

registerS3method("as.list", "quillot_fuzz_odd", function(x, ...) unclass(x))
registerS3method("as.list", "quillot_fuzz_broken", function(x, ...) {
  stop("no list for this table")
})
registerS3method("as.list", "quillot_fuzz_held", function(x, ...) x$tab)
registerS3method("as.list", "quillot_fuzz_held_attr", function(x, ...) {
  attr(x, "tab")
})
methods::setClass("quillotFuzzFit", representation(coef = "numeric"),
  where = new.env())
methods::setClass("quillotFuzzListed", representation(tab = "ANY"),
  where = new.env())
registerS3method("as.list", "quillotFuzzListed", function(x, ...) x@tab)
registerS3method("as.list", "quillot_fuzz_fresh", function(x, ...) {
  structure(x$columns, names = x$names, row.names = x$rows,
    class = "data.frame")
})
# What a symbol or call among the tables would reach if it were evaluated.
assign("quillot_fuzz_global",
  data.frame(Estimate = 1:2, row.names = c("a", "b")), envir = globalenv())
assign("quillot_fuzz_effect",
  function() stop("a call passed as the table was evaluated"),
  envir = globalenv())

# What a caller can see of an object: an environment by its contents; a
# data.table without its self-reference, which points at the object itself.
visible <- function(x) {
  if (is.environment(x)) {
    return(as.list.environment(x, all.names = TRUE, sorted = TRUE))
  }
  if (!is.null(attr(x, ".internal.selfref", exact = TRUE))) {
    attr(x, ".internal.selfref") <- NULL
  }
  x
}

columns_of <- function(x) {
  lapply(seq_len(length(unclass(x))), function(i) .subset2(x, i))
}

# Runs one case through the routine and the model; returns NULL when they
# agree, or a description of the first difference.
fuzz_compare <- function(seed) {
  case <- fuzz_case(seed)
  pristine <- fuzz_case(seed)$table
  model_input <- fuzz_case(seed)$table
  # References to the columns from outside the table: the routine must leave
  # what they see alone.
  held <- if (case$hold && typeof(case$table) == "list") columns_of(case$table)
  old <- options(warn = if (case$warn2) 2 else 0)
  on.exit(options(old))
  # A function of the workspace that masks base R's as.list().
  if (case$mask) {
    assign("as.list", function(x, ...) list(Estimate = 99L), globalenv())
    on.exit(rm("as.list", envir = globalenv()), add = TRUE)
  }
  got <- capture(quillotParFixedDf(case$table, case$flag), !case$warn2)
  got$after <- case$table
  want <- model_normalise(model_input, case$flag, !case$warn2)
  options(old)
  # A fit holds closures (its family, nls's model) made anew by each fit.
  same <- function(x, y) {
    identical(visible(x), visible(y), ignore.environment = case$kind == "fit")
  }
  for (part in c("error", "warnings", "value", "after")) {
    if (!same(got[[part]], want[[part]])) {
      return(sprintf("seed %d: %s differs", seed, part))
    }
    # How the row names are stored, automatic or not.
    if (is.list(got[[part]]) &&
      !identical(.row_names_info(got[[part]], 0L),
        .row_names_info(want[[part]], 0L))) {
      return(sprintf("seed %d: stored row names of %s differ", seed, part))
    }
  }
  if (!is.null(held) && !same(held, columns_of(pristine))) {
    return(sprintf("seed %d: a column held elsewhere was changed", seed))
  }
  NULL
}

# One grouped data.table call: every group's .SD goes through the routine
# and the model inside j, where .SD holds that group; afterwards the table
# must be as it was. Group sizes grow and shrink at random. Returns NULL or
# a description of the first difference.
fuzz_sd_compare <- function(seed) {
  set.seed(seed)
  sizes <- sample(c(1L, 2L, 3L, 5L, 8L, 13L), pick(1:4), replace = TRUE)
  total <- sum(sizes)
  names <- unique(pick(c(known_columns, "estimate", "SE ", "Parameter"),
    pick(1:5)))
  columns <- lapply(names, function(name) {
    switch(pick(c("integer", "double", "logical", "complex", "character")),
      integer = sample(c(-3:3, NA), total, replace = TRUE),
      double = sample(c(0.5, -1.25, NA, Inf), total, replace = TRUE),
      logical = sample(c(TRUE, FALSE, NA), total, replace = TRUE),
      complex = complex(real = sample(c(1, -2, NA), total, replace = TRUE)),
      character = sample(c("0.5", "a"), total, replace = TRUE)
    )
  })
  dt <- data.table::as.data.table(structure(
    c(list(rep(seq_along(sizes), sizes)), columns),
    names = c("quillot_group", names)
  ))
  flag <- pick(list(TRUE, FALSE, NA, 0L))[[1]]
  pristine <- data.table::copy(dt)
  found <- new.env()
  found$differences <- character()
  dt_eval(dt[, {
    got <- capture(quillotParFixedDf(.SD, flag))
    want <- model_normalise(.SD, flag)
    for (part in c("error", "warnings", "value")) {
      if (!identical(visible(got[[part]]), visible(want[[part]]))) {
        found$differences <- c(found$differences,
          sprintf("group %d: %s", .GRP, part))
      }
    }
    0L
  }, by = quillot_group], dt = dt, flag = flag, found = found,
  capture = capture, model_normalise = model_normalise, visible = visible)
  differences <- found$differences
  if (!identical(visible(dt), visible(pristine))) {
    differences <- c(differences, "the table changed")
  }
  if (length(differences)) {
    return(sprintf("seed %d (.SD): %s", seed, differences[1]))
  }
  NULL
}

# One call during which a calling handler changes the table where it stands
# (with the tests' own helpers, helper-altrep.R, as data.table's set() and
# friends would): at the first coercion warning it reorders, removes,
# replaces, adds, inserts or renames a column, sets new row names, or
# normalises the table itself. Whatever
# happens, every column must afterwards hold the values of the column that
# stands there (once the handler has acted), as they were or as doubles; no
# column may hold another's. Unless a column cannot be converted at all,
# every known column (the first of its name) must be double, and "Estimate"
# and "SE" must carry the names asked for. Returns NULL or a description of
# what went wrong.
fuzz_handler_check <- function(seed) {
  set.seed(seed)
  n <- pick(1:4)
  names <- unique(c(
    pick(known_columns, pick(1:4)), pick(c("Parameter", "n", "label"), pick(0:2))
  ))
  column <- function(name) {
    switch(pick(c("complex", "complex", "integer", "double", "character")),
      complex = complex(real = seq_len(n) + 0.25, imaginary = 1),
      integer = seq_len(n) + 10L,
      double = seq_len(n) + 0.5,
      character = paste0(name, seq_len(n))
    )
  }
  columns <- structure(lapply(names, column), names = names)
  tb <- growable(structure(columns, row.names = c(NA, -n),
    class = "data.frame"))
  flag <- pick(c(TRUE, FALSE))
  # The columns as they are, apart from those the table holds.
  want <- unserialize(serialize(columns, NULL))
  action <- pick(c("reorder", "delete", "replace", "add", "insert", "rename",
    "normalise", "rows"))
  target <- pick(names)
  # A column added or inserted takes a known name half of the time.
  added <- pick(c("added", known_columns))
  value <- pick(list(seq_len(n) + 200L, complex(real = seq_len(n) + 0.5)))[[1]]
  acted <- FALSE
  act <- function(w) {
    if (!acted) {
      acted <<- TRUE
      switch(action,
        reorder = inplace_order(tb, rev(names(tb))),
        delete = inplace_set(tb, target, NULL),
        replace = inplace_set(tb, target, seq_len(n) + 100L),
        add = inplace_set(tb, "quillot_new", value),
        insert = {
          inplace_set(tb, "quillot_new", value)
          inplace_order(tb, c(length(tb), seq_len(length(tb) - 1L)))
        },
        rename = inplace_rename(tb, target, "renamed"),
        normalise = suppressWarnings(quillotParFixedDf(tb, flag)),
        rows = inplace_attr(tb, "row.names", paste0("p", seq_len(n)))
      )
      if (action %in% c("add", "insert")) {
        inplace_rename(tb, "quillot_new", added)
      }
      want <<- switch(action,
        reorder = rev(want),
        delete = want[names(want) != target],
        replace = replace(want, target, list(seq_len(n) + 100L)),
        add = c(want, stats::setNames(list(value), added)),
        insert = c(stats::setNames(list(value), added), want),
        rename = stats::setNames(want, replace(names(want),
          names(want) == target, "renamed")),
        want
      )
    }
    invokeRestart("muffleWarning")
  }
  got <- tryCatch(
    withCallingHandlers(quillotParFixedDf(tb, flag), warning = act),
    error = conditionMessage
  )
  refused <- is.character(got)
  if (refused && !startsWith(got, paste("Not compatible with requested type:",
    "[type=character; target=double]. Column"))) {
    return(sprintf("seed %d (%s): unexpected error: %s", seed, action, got))
  }
  bare <- function(x) {
    attributes(x) <- NULL
    x
  }
  if (!identical(names(tb), names(want))) {
    return(sprintf("seed %d (%s): the columns are not the ones left", seed,
      action))
  }
  for (i in seq_along(want)) {
    x <- bare(.subset2(tb, i))
    ref <- bare(want[[i]])
    if (!identical(x, ref) && !identical(x, suppressWarnings(as.double(ref)))) {
      return(sprintf("seed %d (%s): column %d holds other values", seed,
        action, i))
    }
  }
  if (refused) return(NULL)
  for (name in intersect(known_columns, names(tb))) {
    x <- .subset2(tb, name)
    if (!is.double(x)) {
      return(sprintf("seed %d (%s): column %s is left %s", seed, action, name,
        typeof(x)))
    }
    asked <- if (flag) {
      if (action == "rows" && acted) paste0("p", seq_len(n)) else as.character(seq_len(n))
    }
    if (name %in% estimate_columns && !identical(names(x), asked)) {
      return(sprintf("seed %d (%s): column %s is not named as asked", seed,
        action, name))
    }
  }
  NULL
}
