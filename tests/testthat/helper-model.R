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

model_flag <- function(flag) {
  n <- length(flag)
  if (n != 1L) {
    # A long vector's length is a double.
    stop(sprintf("Expecting a single value: [extent=%s].",
      format(n, scientific = FALSE)))
  }
  type <- typeof(flag)
  if (!type %in% c("logical", "integer", "double", "complex", "raw")) {
    stop(sprintf(
      "Not compatible with requested type: [type=%s; target=logical].", type
    ))
  }
  value <- as.vector(unclass(flag), "logical")
  is.na(value) || value
}

# The caller's object as the model leaves it goes to `state$after`, also when
# the model stops half way.
model_body <- function(table, flag, state) {
  use_row_names <- model_flag(flag)
  # data.table's .SD is normalised as an unlocked copy; so is whatever
  # as.list() returns, where R's copy-on-modify keeps its holders intact.
  locked <- !is.null(attr(table, ".data.table.locked", exact = TRUE))
  in_place <- typeof(table) == "list" && !locked
  work <- if (typeof(table) == "list") table else as.list(table)
  if (locked) attr(work, ".data.table.locked") <- NULL
  if (typeof(work) != "list") {
    stop(sprintf(
      "Not compatible with requested type: [type=%s; target=list].",
      typeof(work)
    ))
  }
  rows <- attr(table, "row.names", exact = TRUE)
  classes <- attr(work, "class", exact = TRUE)
  work <- unclass(work)
  names <- attr(work, "names", exact = TRUE)
  for (column in known_columns) {
    pos <- match(column, names)
    if (is.na(pos)) next
    x <- work[[pos]]
    if (typeof(x) == "integer" && inherits(x, "factor")) {
      stop("Not compatible with requested type: [type=factor; target=double].")
    }
    if (!typeof(x) %in% c("logical", "integer", "double", "complex", "raw")) {
      stop(sprintf(
        "Not compatible with requested type: [type=%s; target=double].",
        typeof(x)
      ))
    }
    storage.mode(x) <- "double"
    if (column %in% estimate_columns) {
      attr(x, "names") <- if (use_row_names) rows
    }
    work[[pos]] <- x
    if (in_place) {
      state$after <- work
      attr(state$after, "class") <- classes
    }
  }
  attr(work, "row.names") <- rows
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
    "factor", "NULL", "seq", "realseq", "double", "integer"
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
    realseq = as.double(seq_len(n))
  )
  if (!is.null(x) && n > 0 && runif(1) < 0.3) {
    names(x) <- paste0("v", seq_len(n))
  }
  if (!is.null(x) && runif(1) < 0.1) attr(x, "units") <- "h"
  x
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
    "data.table", "symbol", "call", "formula", "held_env", "held_attr"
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
    hold = runif(1) < 0.5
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
  # References to the columns from outside the table: the routine must leave
  # what they see alone.
  held <- if (case$hold && typeof(case$table) == "list") columns_of(case$table)
  old <- options(warn = if (case$warn2) 2 else 0)
  on.exit(options(old))
  got <- capture(quillotParFixedDf(case$table, case$flag), !case$warn2)
  got$after <- case$table
  want <- model_normalise(fuzz_case(seed)$table, case$flag, !case$warn2)
  options(old)
  for (part in c("error", "warnings", "value", "after")) {
    if (!identical(visible(got[[part]]), visible(want[[part]]))) {
      return(sprintf("seed %d: %s differs", seed, part))
    }
  }
  if (!is.null(held) && !identical(held, columns_of(pristine))) {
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
