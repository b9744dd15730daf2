# The tests' own C, in altrep/, built with R CMD SHLIB into a temporary
# directory on first use:
# * lazy(x, f) (altrep/lazy.c): x (double, logical or character) as an ALTREP
#   object of the tests' own class, whose data access (its data, an element,
#   a copy) first calls f(), as a package's lazily loaded column may run R
#   code. skip_if_no_lazy() skips where it cannot be built (no compiler).
# * growable() and the inplace_*() changes below (altrep/inplace.c): R code
#   run in the middle of a call changes the table where it stands, as
#   data.table's set() and friends do, but the same way whatever packages
#   are installed. Where no compiler builds it, skip_if_no_inplace() skips.
#   Where one builds lazy.c but not inplace.c (an R whose resizable vectors
#   it does not know), the test fails under NOT_CRAN=true, as make test runs
#   it, and skips elsewhere with the compiler's output: on CRAN's machines a
#   helper of the tests is no reason for a package to fail.

test_dll <- function(name) {
  dir <- tempfile(name)
  dir.create(dir)
  src <- file.path(dir, paste0(name, ".c"))
  file.copy(test_path("altrep", paste0(name, ".c")), src)
  so <- file.path(dir, paste0(name, .Platform$dynlib.ext))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
    c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
    stdout = TRUE, stderr = TRUE))
  if (!file.exists(so)) return(paste(out, collapse = "\n"))
  dyn.load(so)
  TRUE
}

# Each library is built once; the result is TRUE, or the compiler's output.
built_dll <- local({
  built <- list()
  function(name) {
    if (is.null(built[[name]])) built[[name]] <<- test_dll(name)
    built[[name]]
  }
})

lazy_dll <- function() isTRUE(built_dll("lazy"))

skip_if_no_lazy <- function() {
  skip_if_not(lazy_dll(), paste("the test ALTREP class (altrep/lazy.c)",
    "could not be built: no C compiler for R CMD SHLIB"))
}

skip_if_no_inplace <- function() {
  skip_if_no_lazy()
  built <- built_dll("inplace")
  if (!isTRUE(built)) {
    why <- paste0("altrep/inplace.c does not compile where altrep/lazy.c does:\n",
      built)
    if (identical(Sys.getenv("NOT_CRAN"), "true")) stop(why, call. = FALSE)
    skip(why)
  }
}

lazy <- function(x, f) .Call("lazy_make", x, f, PACKAGE = "lazy")

# A copy of the table `x` (a list, a data frame; attributes kept, columns
# shared) whose columns can be removed and added in place, `room` more than
# it has at most.
growable <- function(x, room = 4L) {
  .Call("inplace_growable", x, as.integer(room), PACKAGE = "inplace")
}

# `x` holds the columns of the list `columns`, named as they are: in place,
# x stays the object it is, its other attributes as they were.
inplace_columns <- function(x, columns) {
  invisible(.Call("inplace_columns", x, columns, PACKAGE = "inplace"))
}

# As data.table::set(x, j = j, value = value): replaces column j, adds it
# after the others when there is none of that name, or removes it (and the
# others named in j) when `value` is NULL.
inplace_set <- function(x, j, value) {
  columns <- .subset(x, seq_along(x))
  if (is.null(value)) {
    columns <- columns[!names(columns) %in% j]
  } else {
    columns[[j]] <- value
  }
  inplace_columns(x, columns)
}

# As data.table::setcolorder(x, order), `order` names or positions of all
# the columns.
inplace_order <- function(x, order) {
  columns <- .subset(x, seq_along(x))
  inplace_columns(x, columns[order])
}

# As data.table::setattr(x, which, value).
inplace_attr <- function(x, which, value) {
  invisible(.Call("inplace_attr", x, which, value, PACKAGE = "inplace"))
}

# As data.table::setnames(x, old, new).
inplace_rename <- function(x, old, new) {
  inplace_attr(x, "names", replace(names(x), match(old, names(x)), new))
}

# As data.table::set(x, i = i, j = j, value = value): writes one element of
# column j where that column stands.
inplace_element <- function(x, j, i, value) {
  invisible(.Call("inplace_element", .subset2(x, j), i, value,
    PACKAGE = "inplace"))
}
