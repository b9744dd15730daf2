// Normalises a fitted model's fixed-effect parameter table in place so that
// it can be stored and read back as an ordinary data frame.
//
// All work on R objects happens in `normalise()`, a plain function that runs
// under R's unwind protection: R may raise errors from inside its own API
// (names longer than a column, a coercion warning under options(warn = 2),
// running out of memory) or from an as.list() method it calls, and such a
// jump must not skip C++ destructors. The body therefore holds no C++
// objects, protects with PROTECT/UNPROTECT only, and reports our own failures
// back to C++, where they are thrown.
//
// Two kinds of table are not the caller's to change: a list that as.list()
// hands back while something else still holds it, and data.table's .SD,
// whose columns are buffers that data.table refills for every group. Both
// are normalised as copies.
//
// The routine is called after every model fit, often in loops, so the common
// case (a data frame whose columns need little or no change) avoids work the
// result does not need: no allocation, no attribute set that would change
// nothing.

#include <Rcpp.h>
#include <array>
#include <cstring>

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
// no names to remove, or these very names already in place (R would neither
// pad them nor, for a one-dimensional array, move them to dimnames).
bool namesInPlace(SEXP column, SEXP value) {
  if (Rf_getAttrib(column, R_NamesSymbol) != value) return false;
  return value == R_NilValue ||
         (TYPEOF(value) == STRSXP && Rf_xlength(value) == Rf_xlength(column) &&
          Rf_getAttrib(column, R_DimSymbol) == R_NilValue);
}

// Gives an estimate column `value` as its element names (R NULL removes them).
// A double column that other R objects also hold is copied first: setting
// names on it would change it under every other reference, constants in
// byte-compiled code included. Names already in place need no change, and so
// no copy.
SEXP setElementNames(SEXP column, SEXP value) {
  if (namesInPlace(column, value)) return column;
  if (MAYBE_SHARED(column)) column = Rf_shallow_duplicate(column);
  PROTECT(column);
  Rf_setAttrib(column, R_NamesSymbol, value);
  UNPROTECT(1);
  return column;
}

// Whether `x` already has a class attribute that is exactly "data.frame",
// so that setting it again would change nothing. identical() against a plain
// "data.frame" also rules out attributes on the class vector itself.
bool isPlainDataFrameClass(SEXP x, const Strings& str) {
  if (!Rf_isObject(x)) return false;
  SEXP cls = Rf_getAttrib(x, R_ClassSymbol);
  return TYPEOF(cls) == STRSXP && Rf_xlength(cls) == 1 &&
         STRING_ELT(cls, 0) == str.dataFrame &&
         R_compute_identical(cls, str.dataFrameClass, 16);
}

// The column as a double vector. A plain integer or logical vector (not
// ALTREP: by far the common case) is converted here, the same way as R does
// but without its general machinery; everything else goes through
// Rf_coerceVector(), which may warn.
SEXP toDouble(SEXP column, int type) {
  if ((type != INTSXP && type != LGLSXP) || ALTREP(column))
    return Rf_coerceVector(column, REALSXP);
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

// The row names to set, given `rowNames` as Rf_getAttrib() read them from
// `table`. R stores automatic row names as c(NA, n) and hands them out as a
// new sequence 1..n; set back, that sequence makes R read and check all n
// elements before it stores c(NA, n) again, so c(NA, n) is set directly.
// Such a sequence is known by being made anew on every read, where stored
// row names come back as the same object. Up to two rows R keeps the
// sequence itself, so those go through as they are.
SEXP compactRowNames(SEXP table, SEXP rowNames) {
  if (TYPEOF(rowNames) != INTSXP || !ALTREP(rowNames)) return rowNames;
  R_xlen_t n = XLENGTH(rowNames);
  if (n <= 2 || INTEGER_ELT(rowNames, 0) != 1 ||
      INTEGER_ELT(rowNames, n - 1) != n ||
      Rf_getAttrib(table, R_RowNamesSymbol) == rowNames)
    return rowNames;
  SEXP compact = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(compact)[0] = NA_INTEGER;
  INTEGER(compact)[1] = static_cast<int>(n);
  UNPROTECT(1);
  return compact;
}

struct Job {
  SEXP table;  // what the caller passed
  SEXP flag;
  // Set when the call cannot go on: the flag's length when it is not one
  // value, or the type found and the type that was wanted.
  R_xlen_t extent = 1;
  const char* badType = nullptr;
  const char* wanted = nullptr;
};

SEXP refuse(Job* job, const char* type, const char* wanted) {
  job->badType = type;
  job->wanted = wanted;
  return R_NilValue;
}

// as.list(table), with whatever methods the caller has for it; its errors
// stay R's own. The table reaches as.list() as the value of a variable, never
// as part of the call: a symbol or a call placed there would be evaluated.
SEXP asList(SEXP table, const Strings& str) {
  SEXP env = PROTECT(R_NewEnv(R_GlobalEnv, FALSE, 0));
  Rf_defineVar(str.table, table, env);
  SEXP call = PROTECT(Rf_lang2(str.asList, str.table));
  SEXP list = Rf_eval(call, env);
  UNPROTECT(2);
  return list;
}

// The list to normalise, protected (one PROTECT, also when refuse() was
// called). A list is normalised as it is, without a copy: the caller sees
// every change. The exceptions are objects that the caller does not own.
SEXP workingList(Job* job, const Strings& str) {
  SEXP table = job->table;
  if (TYPEOF(table) == VECSXP) {
    if (Rf_getAttrib(table, str.locked) == R_NilValue) return PROTECT(table);
    // data.table's .SD: its columns are buffers that data.table resizes and
    // refills for every group, so neither they nor the list may change, and
    // a result that kept a buffer would change under the caller with the
    // next group. The copy is the caller's to change, so it is not locked.
    SEXP copy = PROTECT(Rf_duplicate(table));
    Rf_setAttrib(copy, str.locked, R_NilValue);
    return copy;
  }
  SEXP list = PROTECT(asList(table, str));
  if (TYPEOF(list) != VECSXP) {
    refuse(job, Rf_type2char(TYPEOF(list)), "list");
    return list;
  }
  // A method may hand back a list that something else still holds: a
  // variable in an environment, an attribute or a slot of the table. That
  // list is not for the caller to lose; a fresh one, the usual case, is used
  // as it is.
  if (MAYBE_REFERENCED(list)) {
    list = Rf_shallow_duplicate(list);
    UNPROTECT(1);
    PROTECT(list);
  }
  return list;
}

SEXP normalise(void* data) {
  Job* job = static_cast<Job*>(data);
  bool useRowNames = false;
  if (!readFlag(job->flag, &useRowNames, &job->extent)) {
    if (job->extent == 1)
      refuse(job, Rf_type2char(TYPEOF(job->flag)), "logical");
    return R_NilValue;
  }
  const Strings& str = strings();
  SEXP list = workingList(job, str);
  if (job->badType) {
    UNPROTECT(1);
    return R_NilValue;
  }
  SEXP rowNames = PROTECT(Rf_getAttrib(job->table, R_RowNamesSymbol));
  SEXP elementNames = useRowNames ? rowNames : R_NilValue;

  R_xlen_t pos[nKnown];
  locateColumns(list, pos, str);

  for (int k = 0; k < nKnown; ++k) {
    if (pos[k] < 0) continue;
    SEXP column = VECTOR_ELT(list, pos[k]);
    SEXP converted = column;
    int type = TYPEOF(column);
    if (type != REALSXP) {
      // A factor is an integer vector of level codes; coercing it would turn
      // the labels into meaningless numbers.
      if (type == INTSXP && Rf_isFactor(column)) {
        UNPROTECT(2);
        return refuse(job, "factor", "double");
      }
      if (type != LGLSXP && type != INTSXP && type != CPLXSXP &&
          type != RAWSXP) {
        UNPROTECT(2);
        return refuse(job, Rf_type2char(type), "double");
      }
      converted = toDouble(column, type);
    }
    PROTECT(converted);
    if (k < nEstimate) converted = setElementNames(converted, elementNames);
    if (converted != column) SET_VECTOR_ELT(list, pos[k], converted);
    UNPROTECT(1);
  }

  // Character row names read from the list itself would go back unchanged;
  // integer ones are compacted again by R, so they are always set.
  if (list != job->table || TYPEOF(rowNames) != STRSXP) {
    Rf_setAttrib(list, R_RowNamesSymbol,
                 PROTECT(compactRowNames(job->table, rowNames)));
    UNPROTECT(1);
  }
  if (!isPlainDataFrameClass(list, str)) {
    Rf_setAttrib(list, R_ClassSymbol, PROTECT(Rf_mkString("data.frame")));
    UNPROTECT(1);
  }
  UNPROTECT(2);
  return list;
}

}  // namespace

// [[Rcpp::export(name = ".quillotParFixedDf")]]
SEXP quillotParFixedDf(SEXP table, SEXP useRowNames) {
  Job job{table, useRowNames};
  SEXP list = Rcpp::unwindProtect(normalise, &job);
  if (job.extent != 1)
    throw Rcpp::not_compatible("Expecting a single value: [extent=%i].",
                               job.extent);
  if (job.badType)
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s].",
        job.badType, job.wanted);
  return list;
}
