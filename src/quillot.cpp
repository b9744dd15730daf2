// Normalises a fitted model's fixed-effect parameter table in place so that
// it can be stored and read back as an ordinary data frame.
//
// All work on R objects happens in `run()`, a plain function that runs under
// R's unwind protection: R may raise errors from inside its own API (names
// longer than a column, a coercion warning under options(warn = 2), a locked
// .Random.seed, running out of memory) or from an as.list() method it calls,
// and such a jump must not skip C++ destructors. The body therefore holds no
// C++ objects, protects with PROTECT/UNPROTECT only (balanced within every
// function, so that each can be checked on its own), and reports our own
// failures back to C++, where they are thrown. For the same reason R's
// random-number state is read and written back here rather than by an
// Rcpp::RNGScope, whose destructor would let such an error escape.
//
// Two kinds of table are not the caller's to change: a list that as.list()
// hands back while something else still holds it, and data.table's .SD,
// whose columns are buffers that data.table refills for every group. Both
// are normalised as copies.
//
// R code can run in the middle of a call (a coercion warning reaching a
// calling handler, an ALTREP column calling back into R) and may change the
// table by reference. A converted column is therefore written back only where
// that very column still stands, and a call during which R code ran ends only
// after a pass over the known columns during which none did.
//
// A list without row names is a table only if its elements can be the columns
// of a data frame; its rows are counted, and named, as data.frame() counts and
// names them. Whatever is refused is refused before anything changes.
//
// The routine is called after every model fit, often in loops, so the common
// case (a data frame whose columns need little or no change) avoids work the
// result does not need: no allocation, no attribute set that would change
// nothing.

#include <Rcpp.h>
#include <R_ext/Random.h>
#include <array>
#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr const char* estimateColumns[] = {"Estimate", "SE"};
constexpr const char* derivedColumns[] = {
    "%RSE",     "Back-transformed", "CI Lower",       "CI Upper",
    "BSV(SD)",  "BSV(CV%)",         "BSV(CV% or SD)", "Shrink(SD)%"};

constexpr int nEstimate = sizeof(estimateColumns) / sizeof(estimateColumns[0]);
constexpr int nDerived = sizeof(derivedColumns) / sizeof(derivedColumns[0]);
constexpr int nKnown = nEstimate + nDerived;

const char* knownColumn(int k) {
  return k < nEstimate ? estimateColumns[k] : derivedColumns[k - nEstimate];
}

// R keeps a single CHARSXP for each ASCII string, so the known names (and the
// class "data.frame") can be recognised by address. The print names of
// symbols are never collected, which makes them safe to keep between calls;
// the one vector made here is preserved for as long as the library is loaded.
// A plain flag rather than a guarded static: R may jump out of any of these
// calls on memory exhaustion, and the next call must then simply try again.
struct Strings {
  SEXP known[nKnown];
  SEXP dataFrame;
  SEXP dataFrameClass;  // "data.frame", without attributes
  SEXP asList;          // symbols
  SEXP table;
  SEXP locked;
};

const Strings& strings() {
  static Strings cached;
  static bool ready = false;
  if (!ready) {
    for (int k = 0; k < nKnown; ++k)
      cached.known[k] = PRINTNAME(Rf_install(knownColumn(k)));
    cached.dataFrame = PRINTNAME(Rf_install("data.frame"));
    cached.asList = Rf_install("as.list");
    cached.table = Rf_install("table");
    cached.locked = Rf_install(".data.table.locked");
    SEXP cls = PROTECT(Rf_mkString("data.frame"));
    R_PreserveObject(cls);
    UNPROTECT(1);
    cached.dataFrameClass = cls;
    ready = true;
  }
  return cached;
}

// For each byte, whether some known column name starts with it.
const std::array<bool, 256>& leadingBytes() {
  static const std::array<bool, 256> leading = [] {
    std::array<bool, 256> bytes{};
    for (int k = 0; k < nKnown; ++k)
      bytes[static_cast<unsigned char>(knownColumn(k)[0])] = true;
    return bytes;
  }();
  return leading;
}

// Which known column `name` is, or -1. R's own copy of a known name is found
// by address; any other string is compared byte for byte, so that the result
// never depends on how R stores strings.
int knownIndex(SEXP name, const Strings& str) {
  for (int k = 0; k < nKnown; ++k)
    if (name == str.known[k]) return k;
  const char* text = R_CHAR(name);
  if (!leadingBytes()[static_cast<unsigned char>(text[0])]) return -1;
  for (int k = 0; k < nKnown; ++k)
    if (std::strcmp(text, knownColumn(k)) == 0) return k;
  return -1;
}

// Position of the first element named after each known column, or -1.
void locateColumns(SEXP list, R_xlen_t* pos, const Strings& str) {
  for (int k = 0; k < nKnown; ++k) pos[k] = -1;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (names == R_NilValue) return;
  R_xlen_t n = Rf_xlength(names);
  if (Rf_xlength(list) < n) n = Rf_xlength(list);
  const SEXP* name = STRING_PTR_RO(names);
  int left = nKnown;
  for (R_xlen_t i = 0; i < n && left > 0; ++i) {
    int k = knownIndex(name[i], str);
    if (k >= 0 && pos[k] < 0) {
      pos[k] = i;
      --left;
    }
  }
}

// Whether setting `value` as the names of `column` would leave it as it is:
// these very names already in place (R would neither pad them nor, for a
// one-dimensional array, move them to dimnames).
bool namesInPlace(SEXP column, SEXP value) {
  return Rf_getAttrib(column, R_NamesSymbol) == value &&
         TYPEOF(value) == STRSXP && Rf_xlength(value) == Rf_xlength(column) &&
         Rf_getAttrib(column, R_DimSymbol) == R_NilValue;
}

// Gives an estimate column `value` as its element names, or removes them when
// `value` is R NULL. A one-dimensional array keeps its names in its dimnames,
// which names(x) <- NULL removes as well, so they go too. A double column that
// other R objects also hold is copied first: setting names on it would change
// it under every other reference, constants in byte-compiled code included.
// A change that would change nothing makes no copy.
SEXP setElementNames(SEXP column, SEXP value) {
  SEXP attr = R_NamesSymbol;
  if (value == R_NilValue) {
    if (Rf_getAttrib(column, R_NamesSymbol) == R_NilValue) return column;
    SEXP dim = Rf_getAttrib(column, R_DimSymbol);
    if (TYPEOF(dim) == INTSXP && XLENGTH(dim) == 1) attr = R_DimNamesSymbol;
  } else if (namesInPlace(column, value)) {
    return column;
  }
  if (MAYBE_SHARED(column)) column = Rf_shallow_duplicate(column);
  PROTECT(column);
  Rf_setAttrib(column, attr, value);
  UNPROTECT(1);
  return column;
}

// Whether `x` already has a class attribute that is exactly "data.frame",
// so that setting it again would change nothing. identical() against a plain
// "data.frame" also rules out attributes on the class vector itself.
bool isPlainDataFrameClass(SEXP x, const Strings& str) {
  if (!Rf_isObject(x)) return false;
  SEXP cls = PROTECT(Rf_getAttrib(x, R_ClassSymbol));
  bool plain = TYPEOF(cls) == STRSXP && Rf_xlength(cls) == 1 &&
               STRING_ELT(cls, 0) == str.dataFrame &&
               R_compute_identical(cls, str.dataFrameClass, 16);
  UNPROTECT(1);
  return plain;
}


// A plain integer or logical vector as a double vector, converted the same
// way as R does but without its general machinery.
SEXP toDouble(SEXP column, int type) {
  R_xlen_t n = XLENGTH(column);
  SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
  const int* from = type == INTSXP ? INTEGER_RO(column) : LOGICAL_RO(column);
  double* to = REAL(result);
  for (R_xlen_t i = 0; i < n; ++i)
    to[i] = from[i] == NA_INTEGER ? NA_REAL : static_cast<double>(from[i]);
  // Coercion keeps the attributes, as Rf_coerceVector() does.
#if R_VERSION >= R_Version(4, 5, 0)
  if (ANY_ATTRIB(column)) SHALLOW_DUPLICATE_ATTRIB(result, column);
#else
  SHALLOW_DUPLICATE_ATTRIB(result, column);
#endif
  UNPROTECT(1);
  return result;
}

// The flag as a single logical value, read as R's as.logical() reads it;
// NA counts as true. Rcpp's conversion would ask R for the length as an int,
// which fails on a long vector with an R error that skips the call's
// clean-up, so the flag is read here, where such errors cannot do harm.
// Returns false when the flag is not one value of a type R turns into a
// logical.
bool readFlag(SEXP flag, bool* value, R_xlen_t* extent) {
  *extent = Rf_xlength(flag);
  if (*extent != 1) return false;
  switch (TYPEOF(flag)) {
    case LGLSXP:
      *value = LOGICAL_ELT(flag, 0) != 0;
      return true;
    case INTSXP:
      *value = INTEGER_ELT(flag, 0) != 0;
      return true;
    case REALSXP: {
      double x = REAL_ELT(flag, 0);
      *value = ISNAN(x) || x != 0;
      return true;
    }
    case CPLXSXP: {
      Rcomplex x = COMPLEX_ELT(flag, 0);
      *value = ISNAN(x.r) || ISNAN(x.i) || x.r != 0 || x.i != 0;
      return true;
    }
    case RAWSXP:
      *value = RAW_ELT(flag, 0) != 0;
      return true;
    default:
      return false;
  }
}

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

// 1..n, to name the estimate columns of a table whose row names are automatic.
SEXP sequence(R_xlen_t n) {
  SEXP seq = PROTECT(Rf_allocVector(INTSXP, n));
  int* at = INTEGER(seq);
  for (R_xlen_t i = 0; i < n; ++i) at[i] = static_cast<int>(i + 1);
  UNPROTECT(1);
  return seq;
}

enum class Failure {
  none, flagLength, type, matrix, array, posixlt, unnamed, nameless, tables,
  element, ragged, rowCount, tooLong, changing
};

struct Job {
  SEXP table = R_NilValue;  // what the caller passed
  SEXP flag = R_NilValue;
  // Set when the list to normalise already carries the table's own row
  // names: the table itself, or a full copy of it.
  bool carriesRows = false;
  // Set once R code may have run: an as.list() method, a calling handler.
  bool ranR = false;
  // What stopped the call, with what is needed to say so.
  Failure failure = Failure::none;
  R_xlen_t extent = 1;  // the flag's length; rows, as the message counts them
  R_xlen_t otherExtent = 0;
  const char* badType = nullptr;
  const char* wanted = nullptr;  // the type wanted; a column's name
  std::string element;           // the element refused, as the message names it
};

SEXP refuse(Job* job, Failure failure, const char* type, const char* wanted) {
  job->failure = failure;
  job->badType = type;
  job->wanted = wanted;
  return R_NilValue;
}

// ---- the working list -----------------------------------------------------

// as.list(table), with whatever methods the caller has for it; its errors
// stay R's own. The function called is base R's as.list, whatever else the
// caller's workspace calls so; S3 methods are still looked up from the
// global environment as well as from the registered ones. The table reaches
// as.list() as the value of a variable, never as part of the call: a symbol
// or a call placed there would be evaluated.
SEXP asList(SEXP table, const Strings& str) {
  SEXP env = PROTECT(R_NewEnv(R_GlobalEnv, FALSE, 0));
  Rf_defineVar(str.table, table, env);
  SEXP fun = PROTECT(Rf_findFun(str.asList, R_BaseEnv));
  SEXP call = PROTECT(Rf_lang2(fun, str.table));
  SEXP list = Rf_eval(call, env);
  UNPROTECT(3);
  return list;
}

// Whether the i-th of `names`, a list's names attribute, is a name: neither
// missing nor blank.
bool hasName(SEXP names, R_xlen_t i) {
  return TYPEOF(names) == STRSXP && i < XLENGTH(names) &&
         STRING_ELT(names, i) != NA_STRING &&
         R_CHAR(STRING_ELT(names, i))[0] != '\0';
}

// Whether every element of `list` has a name. as.list() of a matrix, a plain
// vector or a call gives elements without names, one a cell or a part: not
// the columns of a table.
bool allNamed(SEXP list) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  R_xlen_t n = Rf_xlength(list);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!hasName(names, i)) return false;
  return true;
}

// Whether `x` is a matrix or another array, after refuse(): as.list() would
// make each cell a column (a coefficient matrix, say, passed as the table).
bool isArray(SEXP x, Job* job) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (dim == R_NilValue) return false;
  job->failure = Rf_xlength(dim) == 2 ? Failure::matrix : Failure::array;
  return true;
}

// A table that is not a list, as a list, or R NULL after refuse().
SEXP listOf(Job* job, const Strings& str) {
  job->ranR = true;
  SEXP list = PROTECT(asList(job->table, str));
  if (TYPEOF(list) != VECSXP) {
    refuse(job, Failure::type, Rf_type2char(TYPEOF(list)), "list");
    list = R_NilValue;
  } else if (!allNamed(list)) {
    refuse(job, Failure::unnamed, nullptr, nullptr);
    list = R_NilValue;
  } else if (MAYBE_REFERENCED(list)) {
    // A method may hand back a list that something else still holds: a
    // variable in an environment, an attribute or a slot of the table. That
    // list is not for the caller to lose; a fresh one, the usual case, is
    // used as it is.
    list = Rf_shallow_duplicate(list);
  }
  UNPROTECT(1);
  return list;
}

// An S4 object that extends a list (or a data frame), as a plain list: its
// class would become "data.frame" while R still took it for an S4 object,
// which neither S4 nor data frame code can use. R's API cannot make the
// object itself plain, so a copy is normalised; its columns are shared.
SEXP plainCopy(SEXP table) {
  SEXP copy = PROTECT(Rf_shallow_duplicate(table));
  copy = Rf_asS4(copy, FALSE, 0);
  UNPROTECT(1);
  return copy;
}

// The list to normalise, or R NULL after refuse(). A list is normalised as it
// is, without a copy: the caller sees every change. The exceptions are
// objects that the caller does not own.
SEXP workingList(Job* job, const Strings& str) {
  SEXP table = job->table;
  if (TYPEOF(table) != VECSXP)
    return isArray(table, job) ? R_NilValue : listOf(job, str);
  job->carriesRows = true;
  if (Rf_isS4(table)) return plainCopy(table);
  if (Rf_getAttrib(table, str.locked) == R_NilValue) return table;
  // data.table's .SD: its columns are buffers that data.table resizes and
  // refills for every group, so neither they nor the list may change, and
  // a result that kept a buffer would change under the caller with the
  // next group. The copy is the caller's to change, so it is not locked.
  SEXP copy = PROTECT(Rf_duplicate(table));
  Rf_setAttrib(copy, str.locked, R_NilValue);
  UNPROTECT(1);
  return copy;
}

// ---- the rows and row names -----------------------------------------------

// Names the i-th element of `list` for a message: by its name, in R's
// encoding (R refuses to translate a name marked as bytes, which is taken as
// it is), or else by its position. The text is kept in the job, outside R's
// heap, so that it outlives the list. Out of memory, the element goes
// unnamed.
void noteElement(Job* job, SEXP list, R_xlen_t i) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  const char* name = nullptr;
  if (hasName(names, i))
    name = Rf_getCharCE(STRING_ELT(names, i)) == CE_BYTES
               ? R_CHAR(STRING_ELT(names, i))
               : Rf_translateChar(STRING_ELT(names, i));
  try {
    job->element = name ? std::string("\"") + name + "\"" : std::to_string(i + 1);
  } catch (...) {
    job->element.clear();
  }
}

// Whether `list` is a list of tables, as split() gives, rather than a table.
bool allTables(SEXP list) {
  R_xlen_t n = XLENGTH(list);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!Rf_inherits(VECTOR_ELT(list, i), "data.frame")) return false;
  return n > 0;
}

// Whether `x` can be a column of a data frame. Otherwise refuse()s, naming
// the element: a function, an environment or code has no rows, and a POSIXlt
// is a list of its components, one of them per field.
bool canBeColumn(SEXP x, Job* job, SEXP list, R_xlen_t i) {
  int type = TYPEOF(x);
  bool vector = Rf_isVectorAtomic(x) || type == VECSXP;
  if (vector && !Rf_inherits(x, "POSIXlt")) return true;
  noteElement(job, list, i);
  refuse(job, Failure::element, vector ? nullptr : Rf_type2char(type), nullptr);
  return false;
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
// list of tables, an element that cannot be a column or has no name, columns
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
    if (!canBeColumn(x, job, list, i) || !named(list, i, job)) return -1;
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
// after refuse().
SEXP madeRowNames(SEXP list, Job* job) {
  R_xlen_t rows = countRows(list, job);
  if (rows < 0) return R_NilValue;
  R_xlen_t n = XLENGTH(list);
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP names = PROTECT(columnRowNames(VECTOR_ELT(list, i)));
    bool usable = usableRowNames(names, rows);
    UNPROTECT(1);
    if (usable) return names;
  }
  return automaticRowNames(rows);
}

// Whether `x` is a POSIXlt date-time, after refuse(): a list of its fields,
// and so a table to R's API, but a user's date-times are not theirs to lose.
bool isPosixlt(SEXP x, Job* job) {
  if (!Rf_inherits(x, "POSIXlt")) return false;
  job->failure = Failure::posixlt;
  return true;
}

// The row names to store on `list`, given `rows`, the table's as
// Rf_getAttrib() read them; R NULL where those the list carries stay (or
// after refuse()). A table's own stay on the table and on a copy of it; on
// the list that as.list() gave, they are stored again, once every element is
// found to have a row for each. Without them, the list keeps its own; only a
// list without any gets row names made. A matrix of lists and a POSIXlt have
// no row names, so they are refused here, where no data frame is looked at.
SEXP rowNamesToStore(SEXP list, SEXP rows, Job* job) {
  SEXP table = job->table;
  if (rows != R_NilValue) {
    if (job->carriesRows) return R_NilValue;
    return fitsRows(list, Rf_xlength(rows), job) ? storedRowNames(table, rows)
                                                 : R_NilValue;
  }
  if (list != table && Rf_getAttrib(list, R_RowNamesSymbol) != R_NilValue)
    return R_NilValue;
  if (list == table && (isArray(table, job) || isPosixlt(table, job)))
    return R_NilValue;
  return madeRowNames(list, job);
}

// The element names that "Estimate" and "SE" take: the row names the list
// ends up with, as R reads them. Automatic row names made here would be read
// as 1..n; that sequence is only made once an estimate column is found to
// need it (a list of 2^31 - 1 rows has 8 GB of them), so R NULL is returned
// and `*automatic` set to n instead.
SEXP elementNamesFor(SEXP list, SEXP rows, SEXP stored, R_xlen_t* automatic) {
  if (rows != R_NilValue) return rows;
  if (stored == R_NilValue) return Rf_getAttrib(list, R_RowNamesSymbol);
  if (TYPEOF(stored) != INTSXP) return stored;
  if (XLENGTH(stored) == 0) {
    *automatic = 0;
    return R_NilValue;
  }
  if (XLENGTH(stored) == 2 && INTEGER_ELT(stored, 0) == NA_INTEGER) {
    *automatic = -static_cast<R_xlen_t>(INTEGER_ELT(stored, 1));
    return R_NilValue;
  }
  return stored;
}

// ---- the known columns ----------------------------------------------------

// Whether a double vector holds bit64's 64-bit integers (as RSQLite and
// data.table's fread() read large integers): its bits are not its values.
bool isInteger64(SEXP column) {
  return Rf_isObject(column) && Rf_inherits(column, "integer64");
}

// Why a column cannot become double, as the type the message names, or
// nullptr when it can. A factor is an integer vector of level codes;
// coercing it would turn the labels into meaningless numbers; an integer64
// column would keep its class over doubles that it reads as garbage.
const char* unconvertible(SEXP column, int type) {
  switch (type) {
    case INTSXP:
      return Rf_isFactor(column) ? "factor" : nullptr;
    case REALSXP:
      return isInteger64(column) ? "integer64" : nullptr;
    case LGLSXP:
    case CPLXSXP:
    case RAWSXP:
      return nullptr;
    default:
      return Rf_type2char(type);
  }
}

// Where `column` stands in `list` as the first column named after the k-th
// known column, or -1: R code may have moved, removed or renamed it, or put
// another column of that name before it, which is then the one to use.
R_xlen_t standing(SEXP list, SEXP column, int k, const Strings& str) {
  R_xlen_t pos[nKnown];
  locateColumns(list, pos, str);
  R_xlen_t i = pos[k];
  return i >= 0 && VECTOR_ELT(list, i) == column ? i : -1;
}

// Converts the k-th known column, found at `at`, to double and, for an
// estimate column, names it; then writes it back where that very column
// stands, or nowhere if it stands nowhere any more. `viaR` tells whether R
// code may have run, which alone can move the column away from `at`.
// Returns false after refuse().
bool convertColumn(Job* job, SEXP list, R_xlen_t at, int k, SEXP elementNames,
                   bool* viaR, const Strings& str) {
  SEXP column = VECTOR_ELT(list, at);
  int type = TYPEOF(column);
  const char* bad = unconvertible(column, type);
  if (bad != nullptr) {
    refuse(job, Failure::type, bad, "double");
    return false;
  }
  if (type == REALSXP && k >= nEstimate) return true;
  // R code run by the coercion may drop the table's hold on the column; it
  // must stay itself, and not become another object's address, until it is
  // known where it goes back.
  PROTECT(column);
  SEXP converted = column;
  if (type != REALSXP) {
    // Converting may run R code: R's warning about complex values reaches
    // calling handlers, and an ALTREP class may call back into R for its
    // data. The flag is set before: an error in that code leaves from inside
    // the coercion.
    bool altrep = ALTREP(column);
    *viaR = type == CPLXSXP || altrep;
    if (*viaR) job->ranR = true;
    // A plain integer or logical vector, by far the common case, is
    // converted without R's general machinery.
    bool plain = (type == INTSXP || type == LGLSXP) && !altrep;
    converted = plain ? toDouble(column, type) : Rf_coerceVector(column, REALSXP);
  }
  PROTECT(converted);
  if (k < nEstimate) {
    converted = setElementNames(converted, elementNames);
    UNPROTECT(1);
    PROTECT(converted);
  }
  if (converted != column) {
    R_xlen_t i = *viaR ? standing(list, column, k, str) : at;
    if (i >= 0) SET_VECTOR_ELT(list, i, converted);
  }
  UNPROTECT(2);
  return true;
}

// One pass over the known columns, in their order; the first column of each
// name is converted. Only R's coercion runs R code here (R runs finalizers
// at safe points of evaluation, not inside an allocation); after it, the
// columns are found again, so that the first of each name is the one used. Returns the name of the last column
// whose conversion ran R code, or nullptr if none did; nullptr after
// refuse() too.
const char* convertPass(Job* job, SEXP list, SEXP elementNames,
                        const Strings& str) {
  R_xlen_t pos[nKnown];
  locateColumns(list, pos, str);
  bool stale = false;
  const char* ranR = nullptr;
  for (int k = 0; k < nKnown; ++k) {
    if (stale) {
      locateColumns(list, pos, str);
      stale = false;
    }
    if (pos[k] < 0) continue;
    bool viaR = false;
    if (!convertColumn(job, list, pos[k], k, elementNames, &viaR, str))
      return nullptr;
    if (viaR) {
      stale = true;
      ranR = knownColumn(k);
    }
  }
  return ranR;
}

// Whether `list` has an "Estimate" or "SE" column.
bool hasEstimateColumn(SEXP list, const Strings& str) {
  R_xlen_t pos[nKnown];
  locateColumns(list, pos, str);
  for (int k = 0; k < nEstimate; ++k)
    if (pos[k] >= 0) return true;
  return false;
}

// R code that ran during a pass may have put back, added or replaced known
// columns, so such a pass is followed by another. Eleven passes let a table
// whose ten known columns are each put back once end normalised; a table
// over which R code runs on every pass is refused. The same code may have set the
// list's own row names anew; when they name the estimate columns, the next
// pass names them after the new ones.
constexpr int maxPasses = nKnown + 1;

void convertColumns(Job* job, SEXP list, SEXP elementNames,
                    R_xlen_t automatic, bool ownRows) {
  const Strings& str = strings();
  PROTECT_INDEX ipx;
  PROTECT_WITH_INDEX(elementNames, &ipx);
  bool settled = false;
  for (int pass = 0; pass < maxPasses && !settled; ++pass) {
    if (automatic >= 0 && hasEstimateColumn(list, str)) {
      REPROTECT(elementNames = sequence(automatic), ipx);
      automatic = -1;
    }
    const char* ranR = convertPass(job, list, elementNames, str);
    settled = job->failure != Failure::none || ranR == nullptr;
    if (!settled) {
      job->wanted = ranR;
      if (ownRows && elementNames != R_NilValue)
        REPROTECT(elementNames = Rf_getAttrib(list, R_RowNamesSymbol), ipx);
    }
  }
  if (!settled) refuse(job, Failure::changing, nullptr, job->wanted);
  UNPROTECT(1);
}

// ---- the whole table ------------------------------------------------------

// Sets the row names made for the list, if any, and the class.
void setRowNamesAndClass(SEXP list, SEXP stored) {
  if (stored != R_NilValue) Rf_setAttrib(list, R_RowNamesSymbol, stored);
  if (!isPlainDataFrameClass(list, strings())) {
    Rf_setAttrib(list, R_ClassSymbol, PROTECT(Rf_mkString("data.frame")));
    UNPROTECT(1);
  }
}

// Normalises the table: returns the list, or R NULL after refuse(). Nothing is
// changed before every check that needs no conversion has passed.
SEXP normalise(Job* job, bool useRowNames) {
  SEXP list = PROTECT(workingList(job, strings()));
  SEXP rows = R_NilValue, stored = R_NilValue, elementNames = R_NilValue;
  R_xlen_t automatic = -1;
  if (job->failure == Failure::none)
    rows = Rf_getAttrib(job->table, R_RowNamesSymbol);
  PROTECT(rows);
  if (job->failure == Failure::none)
    stored = rowNamesToStore(list, rows, job);
  PROTECT(stored);
  if (job->failure == Failure::none && useRowNames)
    elementNames = elementNamesFor(list, rows, stored, &automatic);
  PROTECT(elementNames);
  if (job->failure == Failure::none)
    convertColumns(job, list, elementNames, automatic, stored == R_NilValue);
  if (job->failure == Failure::none)
    setRowNamesAndClass(list, stored);
  else
    list = R_NilValue;
  UNPROTECT(4);
  return list;
}

// The whole call, R's random-number state included: read before the flag is,
// written back once the table is normalised. After a failure the state is
// written back by the caller. Nothing here draws random numbers, so the state
// written back is the one read, unless R code ran in between (an as.list()
// method, a calling handler): that code may have drawn numbers, set a seed or
// restored .Random.seed, which the state read before would undo, and R keeps
// .Random.seed current for it. Then .Random.seed is left as it is.
SEXP run(void* data) {
  Job* job = static_cast<Job*>(data);
  GetRNGstate();
  bool useRowNames = false;
  if (!readFlag(job->flag, &useRowNames, &job->extent)) {
    if (job->extent == 1)
      refuse(job, Failure::type, Rf_type2char(TYPEOF(job->flag)), "logical");
    else
      job->failure = Failure::flagLength;
    return R_NilValue;
  }
  SEXP list = PROTECT(normalise(job, useRowNames));
  if (job->failure == Failure::none && !job->ranR) PutRNGstate();
  UNPROTECT(1);
  return list;
}

SEXP putRngState(void*) {
  PutRNGstate();
  return R_NilValue;
}

// Whether R's random-number state can be written back without an error. An
// error there, after a failure, would not only replace the pending error: R
// keeps the message of an error raised from C in a single buffer, which the
// pending error still reads when it reaches its handler.
bool rngStateWritable() {
  SEXP seed = Rf_install(".Random.seed");
#if R_VERSION >= R_Version(4, 2, 0)
  bool exists = R_existsVarInFrame(R_GlobalEnv, seed);
#else
  bool exists = Rf_findVarInFrame(R_GlobalEnv, seed) != R_UnboundValue;
#endif
  if (exists) return !R_BindingIsLocked(seed, R_GlobalEnv);
  return !R_EnvironmentIsLocked(R_GlobalEnv);
}

// After a failure, R's random-number state is written back as well, unless
// that cannot be done (a locked .Random.seed) or R code ran during the call
// (see run()). The call's own error is the one that reaches the caller.
void writeBackRngState(const Job* job) {
  if (!job->ranR && rngStateWritable())
    Rcpp::unwindProtect(putRngState, nullptr);
}

// The error for a call that stopped with `job.failure`.
Rcpp::not_compatible failureOf(const Job& job) {
  const char* convert = "convert it with as.data.frame() first.";
  switch (job.failure) {
    case Failure::flagLength:
      return Rcpp::not_compatible("Expecting a single value: [extent=%i].",
                                  job.extent);
    case Failure::matrix:
      return Rcpp::not_compatible("Not a table: it is a matrix; %s", convert);
    case Failure::array:
      return Rcpp::not_compatible("Not a table: it is an array; %s", convert);
    case Failure::posixlt:
      return Rcpp::not_compatible("Not a table: it is a POSIXlt date-time.");
    case Failure::nameless:
      return Rcpp::not_compatible("Not a table: element %s has no name.",
                                  job.element);
    case Failure::rowCount:
      return Rcpp::not_compatible(
          "Not a table: it has %i row names, but element %s has %i rows.",
          job.extent, job.element, job.otherExtent);
    case Failure::unnamed:
      return Rcpp::not_compatible(
          "Not a table: as.list() gives it elements without names; %s",
          convert);
    case Failure::tables:
      return Rcpp::not_compatible(
          "Not a table: it is a list of tables; normalise each table on its "
          "own.");
    case Failure::element:
      if (job.badType == nullptr)
        return Rcpp::not_compatible(
            "Not a table: element %s is a POSIXlt date-time; convert it with "
            "as.POSIXct() first.",
            job.element);
      return Rcpp::not_compatible(
          "Not a table: element %s is of type %s, which cannot be a column.",
          job.element, job.badType);
    case Failure::ragged:
      return Rcpp::not_compatible(
          "Not a table: it has no row names and its elements differ in "
          "length (%i and %i).",
          job.extent, job.otherExtent);
    case Failure::tooLong:
      return Rcpp::not_compatible(
          "Not a table: it has more rows than a data frame can hold (%i).",
          job.extent);
    case Failure::changing:
      return Rcpp::not_compatible(
          "The table kept changing during the call: R code ran in each of "
          "%i passes over it, the last time while column \"%s\" was "
          "converted.",
          maxPasses,
          job.wanted);
    default:
      return Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].",
          job.badType, job.wanted);
  }
}

}  // namespace

// [[Rcpp::export(name = ".quillotParFixedDf", rng = false)]]
SEXP quillotParFixedDf(SEXP table, SEXP useRowNames) {
  Job job;
  job.table = table;
  job.flag = useRowNames;
  // An R error raised inside the call leaves as it is: R has run its calling
  // handlers for it already, and they may have drawn numbers or set
  // .Random.seed, so the state read before is not written back.
  SEXP list = Rcpp::unwindProtect(run, &job);
  if (job.failure == Failure::none) return list;
  writeBackRngState(&job);
  throw failureOf(job);
}
