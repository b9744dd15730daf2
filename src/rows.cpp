// The rows and row names: which lists are tables, how many rows they have,
// and the row names to store and to name the estimate columns by.

#include "quillot.h"

#include <climits>

namespace quillot {

namespace {

// Row names as data.frame() stores them when it makes them: c(NA, -n), or
// no rows at all. `n` is at most INT_MAX: longer tables are refused first.
SEXP automaticRowNames(R_xlen_t n) {
  if (n == 0) return Rf_allocVector(INTSXP, 0);
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(rows)[0] = NA_INTEGER;
  INTEGER(rows)[1] = -static_cast<int>(n);
  UNPROTECT(1);
  return rows;
}

// Whether `rowNames`, as Rf_getAttrib() read them from `x`, are automatic.
// R hands automatic row names out as a new sequence 1..n on every read (a
// compact one, or for one row a plain integer), where stored row names come
// back as the same object.
bool automaticRows(SEXP x, SEXP rowNames) {
  if (TYPEOF(rowNames) != INTSXP) return false;
  R_xlen_t n = XLENGTH(rowNames);
  return n > 0 && INTEGER_ELT(rowNames, 0) == 1 &&
         INTEGER_ELT(rowNames, n - 1) == n &&
         Rf_getAttrib(x, R_RowNamesSymbol) != rowNames;
}

// The row names of `table` to store on another list, given `rowNames` as
// Rf_getAttrib() read them. Set back as read, automatic row names would make
// R read all n elements and store them as row names that are no longer
// automatic; they are stored as automatic row names instead.
SEXP storedRowNames(SEXP table, SEXP rowNames) {
  if (!automaticRows(table, rowNames)) return rowNames;
  return automaticRowNames(XLENGTH(rowNames));
}

// `name` in double quotes, as a message shows it: in R's encoding, or, for a
// name marked as bytes (which R refuses to translate), as R prints it, each
// byte beyond ASCII escaped ("caf\xe9"), so that the message stays valid
// text. The text is kept outside R's heap, so that it outlives the name. Out
// of memory, it is empty.
std::string quoted(SEXP name) {
  bool bytes = Rf_getCharCE(name) == CE_BYTES;
  const char* text = bytes ? R_CHAR(name) : Rf_translateChar(name);
  try {
    std::string out = "\"";
    for (const char* at = text; *at != '\0'; ++at) {
      unsigned char byte = static_cast<unsigned char>(*at);
      if (bytes && byte >= 0x80) {
        const char* hex = "0123456789abcdef";
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
      } else {
        out += *at;
      }
    }
    return out + "\"";
  } catch (...) {
    return std::string();
  }
}

// Names the i-th element of `list` for a message: by its name, or else by
// its position.
void noteElement(Job* job, SEXP list, R_xlen_t i) {
  SEXP names = PROTECT(Rf_getAttrib(list, R_NamesSymbol));
  // ALTREP names may run R code of their class when read.
  if (ALTREP(names)) job->ranR = true;
  if (hasName(names, i)) {
    job->element = quoted(STRING_ELT(names, i));
  } else {
    try {
      job->element = std::to_string(i + 1);
    } catch (...) {
      job->element.clear();
    }
  }
  UNPROTECT(1);
}

// Whether `list` is a list of tables, as split() gives, rather than a table.
bool allTables(SEXP list) {
  R_xlen_t n = XLENGTH(list);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!Rf_inherits(VECTOR_ELT(list, i), "data.frame")) return false;
  return n > 0;
}

// Refuses `x`, the i-th element of `list`, as a model fit, naming it and the
// first of its classes. The class is noted before the name: reading ALTREP
// names of the list may run R code that drops the list's hold on `x`.
void refuseFit(Job* job, SEXP x, SEXP list, R_xlen_t i) {
  noteClass(job, x);
  noteElement(job, list, i);
  refuse(job, Failure::classed, nullptr, nullptr);
}

// Whether `x` can be a column of a data frame. Otherwise refuse()s, naming
// the element: a function, an environment or code has no rows, and a POSIXlt
// is a list of its components, one of them per field. An S4 object that is
// not a vector (lme4's fits, stats4's mle()) is named by its class, as a
// model fit in a list of fits is (see classedList()).
bool canBeColumn(SEXP x, Job* job, SEXP list, R_xlen_t i) {
  int type = TYPEOF(x);
  bool vector = Rf_isVectorAtomic(x) || type == VECSXP;
  if (vector && !Rf_inherits(x, "POSIXlt")) return true;
  if (type == S4SXP) {
    refuseFit(job, x, list, i);
    return false;
  }
  noteElement(job, list, i);
  refuse(job, Failure::element, vector ? nullptr : Rf_type2char(type), nullptr);
  return false;
}

// Whether `x`, an element of a list without row names, is a list of a class
// of its own, neither a data frame's nor I()'s, after refuse(): a model fit,
// say, in a list of fits. data.frame() refuses such an element, as
// as.data.frame() has no method for it; its parts are not rows. Base R's
// versions (numeric_version(), package_version()) are lists of a class of
// their own too, but as.data.frame() has a method for them.
bool classedList(SEXP x, Job* job, SEXP list, R_xlen_t i) {
  if (TYPEOF(x) != VECSXP || !Rf_isObject(x) ||
      Rf_inherits(x, "data.frame") || Rf_inherits(x, "AsIs") ||
      Rf_inherits(x, "numeric_version"))
    return false;
  refuseFit(job, x, list, i);
  return true;
}

// Whether the i-th element of `list` has a name: a column without one
// cannot be found, written, or read back from a database. Otherwise
// refuse()s, naming it by its position.
bool named(SEXP list, R_xlen_t i, Job* job) {
  if (hasName(Rf_getAttrib(list, R_NamesSymbol), i)) return true;
  noteElement(job, list, i);
  refuse(job, Failure::nameless, nullptr, nullptr);
  return false;
}

// The rows of a column, as data.frame() counts them: those of a data frame,
// the first extent of a matrix or array, else the length.
R_xlen_t columnRows(SEXP x) {
  if (Rf_inherits(x, "data.frame"))
    return Rf_xlength(Rf_getAttrib(x, R_RowNamesSymbol));
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) == INTSXP && XLENGTH(dim) > 0) return INTEGER_ELT(dim, 0);
  return Rf_xlength(x);
}

// The row names a column offers, as data.frame() takes them: a data frame's
// own (not automatic ones), a matrix's or array's first dimnames, a vector's
// names. R NULL when it has none.
SEXP columnRowNames(SEXP x) {
  if (Rf_inherits(x, "data.frame")) {
    SEXP rows = PROTECT(Rf_getAttrib(x, R_RowNamesSymbol));
    if (automaticRows(x, rows)) rows = R_NilValue;
    UNPROTECT(1);
    return rows;
  }
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (dim != R_NilValue && Rf_xlength(dim) != 1) {
    SEXP dimnames = Rf_getAttrib(x, R_DimNamesSymbol);
    return TYPEOF(dimnames) == VECSXP && XLENGTH(dimnames) > 0
               ? VECTOR_ELT(dimnames, 0)
               : R_NilValue;
  }
  // names() of a one-dimensional array are its dimnames.
  return Rf_getAttrib(x, R_NamesSymbol);
}

// Whether `names` can be row names: one per row, none missing, not all
// blank, no two alike. data.frame() passes over others.
bool usableRowNames(SEXP names, R_xlen_t rows) {
  if (TYPEOF(names) == INTSXP)
    return XLENGTH(names) == rows && Rf_any_duplicated(names, FALSE) == 0;
  if (TYPEOF(names) != STRSXP || XLENGTH(names) != rows || rows == 0)
    return false;
  bool blank = true;
  for (R_xlen_t i = 0; i < rows; ++i) {
    SEXP name = STRING_ELT(names, i);
    if (name == NA_STRING) return false;
    if (R_CHAR(name)[0] != '\0') blank = false;
  }
  return !blank && Rf_any_duplicated(names, FALSE) == 0;
}

// The number of rows of a list without row names, or -1 after refuse(): a
// list of tables, an element that cannot be a column, is a list of a class of
// its own or has no name, columns
// that differ in rows (a model fit, say) or more rows than a data frame can
// have. Elements are looked at in order; the first that does not fit is the
// one named.
R_xlen_t countRows(SEXP list, Job* job) {
  if (allTables(list)) {
    refuse(job, Failure::tables, nullptr, nullptr);
    return -1;
  }
  R_xlen_t n = XLENGTH(list), rows = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP x = VECTOR_ELT(list, i);
    if (!canBeColumn(x, job, list, i) || classedList(x, job, list, i) ||
        !named(list, i, job))
      return -1;
    R_xlen_t m = columnRows(x);
    if (i > 0 && m != rows) {
      job->extent = rows;
      job->otherExtent = m;
      refuse(job, Failure::ragged, nullptr, nullptr);
      return -1;
    }
    rows = m;
  }
  if (rows > INT_MAX) {
    job->extent = rows;
    refuse(job, Failure::tooLong, nullptr, nullptr);
    return -1;
  }
  return rows;
}

// Whether every element of the list that as.list() gave can be a column of
// `rows` rows, the number of the table's row names, which are about to be
// stored on it. Otherwise refuse()s: the data frame would be corrupt.
bool fitsRows(SEXP list, R_xlen_t rows, Job* job) {
  R_xlen_t n = XLENGTH(list);
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP x = VECTOR_ELT(list, i);
    if (!canBeColumn(x, job, list, i)) return false;
    R_xlen_t m = columnRows(x);
    if (m != rows) {
      noteElement(job, list, i);
      job->extent = rows;
      job->otherExtent = m;
      refuse(job, Failure::rowCount, nullptr, nullptr);
      return false;
    }
  }
  return true;
}

// Row names for a list that has none, as data.frame() makes them: those the
// first column offers that can be row names, else automatic ones. R NULL
// after refuse(). Reading ALTREP names, the list's (whether each element has
// one) or an element's (the row names it offers), may run R code of their
// class, which counts as R code run; it may have changed the list, whose rows
// are then counted again: names made for rows that are no longer there give
// way to automatic ones for the rows there are.
SEXP madeRowNames(SEXP list, Job* job) {
  bool altrep = ALTREP(Rf_getAttrib(list, R_NamesSymbol));
  R_xlen_t rows = countRows(list, job);
  if (rows < 0) return R_NilValue;
  SEXP made = R_NilValue;
  R_xlen_t n = XLENGTH(list);
  for (R_xlen_t i = 0; i < n && made == R_NilValue; ++i) {
    SEXP names = PROTECT(columnRowNames(VECTOR_ELT(list, i)));
    if (ALTREP(names)) altrep = true;
    if (usableRowNames(names, rows)) made = names;
    UNPROTECT(1);
  }
  PROTECT_INDEX ipx;
  PROTECT_WITH_INDEX(made, &ipx);
  if (altrep) {
    job->ranR = true;
    R_xlen_t now = countRows(list, job);
    if (now != rows) REPROTECT(made = R_NilValue, ipx);
    rows = now;
  }
  if (made == R_NilValue && rows >= 0) made = automaticRowNames(rows);
  UNPROTECT(1);
  return made;
}

// Whether `x` is a POSIXlt date-time, after refuse(): a list of its fields,
// and so a table to R's API, but a user's date-times are not theirs to lose.
bool isPosixlt(SEXP x, Job* job) {
  if (!Rf_inherits(x, "POSIXlt")) return false;
  job->failure = Failure::posixlt;
  return true;
}

}  // namespace

void noteClass(Job* job, SEXP x) {
  SEXP cls = PROTECT(Rf_getAttrib(x, R_ClassSymbol));
  if (TYPEOF(cls) == STRSXP && XLENGTH(cls) > 0)
    job->className = quoted(STRING_ELT(cls, 0));
  UNPROTECT(1);
}

// The row names to store on `list` where it does not carry the table's own
// (see rowNamesToStore() in quillot.h), given `rows`, the table's as
// Rf_getAttrib() read them; R NULL where those the list carries stay (or
// after refuse()). On the list that as.list() gave, the table's are stored
// again, once every element is found to have a row for each. Without them,
// the list keeps its own; only a list without any gets row names made. A
// matrix of lists and a POSIXlt have no row names, so they are refused here,
// where no data frame is looked at.
SEXP otherRowNamesToStore(SEXP list, SEXP rows, Job* job) {
  SEXP table = job->table;
  if (rows != R_NilValue) {
    return fitsRows(list, Rf_xlength(rows), job) ? storedRowNames(table, rows)
                                                 : R_NilValue;
  }
  if (list != table && Rf_getAttrib(list, R_RowNamesSymbol) != R_NilValue)
    return R_NilValue;
  if (list == table && (isArray(table, job) || isPosixlt(table, job)))
    return R_NilValue;
  return madeRowNames(list, job);
}

}  // namespace quillot
