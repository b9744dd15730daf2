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
// symbols are never collected, which makes them safe to keep between calls.
// A plain flag rather than a guarded static: Rf_install() may jump out on
// memory exhaustion, and the next call must then simply try again.
struct Strings {
  SEXP known[nKnown];
  SEXP dataFrame;
};

const Strings& strings() {
  static Strings cached;
  static bool ready = false;
  if (!ready) {
    for (int k = 0; k < nKnown; ++k)
      cached.known[k] = PRINTNAME(Rf_install(knownColumn(k)));
    cached.dataFrame = PRINTNAME(Rf_install("data.frame"));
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
// so that setting it again would change nothing.
bool isPlainDataFrameClass(SEXP x, const Strings& str) {
  if (!OBJECT(x)) return false;
  SEXP cls = Rf_getAttrib(x, R_ClassSymbol);
  return TYPEOF(cls) == STRSXP && Rf_xlength(cls) == 1 &&
         ATTRIB(cls) == R_NilValue && STRING_ELT(cls, 0) == str.dataFrame;
}

// The column as a double vector. A plain integer or logical vector (no
// attributes, not ALTREP: by far the common case) is converted here, the
// same way as R does but without its general machinery; everything else
// goes through Rf_coerceVector(), which keeps attributes and may warn.
SEXP toDouble(SEXP column, int type) {
  if ((type != INTSXP && type != LGLSXP) || ALTREP(column) ||
      ATTRIB(column) != R_NilValue)
    return Rf_coerceVector(column, REALSXP);
  R_xlen_t n = XLENGTH(column);
  SEXP result = Rf_allocVector(REALSXP, n);
  const int* from = type == INTSXP ? INTEGER_RO(column) : LOGICAL_RO(column);
  double* to = REAL(result);
  for (R_xlen_t i = 0; i < n; ++i)
    to[i] = from[i] == NA_INTEGER ? NA_REAL : static_cast<double>(from[i]);
  return result;
}

struct Job {
  SEXP table;  // the object the caller passed
  bool useRowNames;
  // Set when the table cannot be normalised: the type found and the type
  // that was wanted.
  const char* badType = nullptr;
  const char* wanted = nullptr;
};

SEXP refuse(Job* job, const char* type, const char* wanted) {
  job->badType = type;
  job->wanted = wanted;
  return R_NilValue;
}

SEXP normalise(void* data) {
  Job* job = static_cast<Job*>(data);
  const Strings& str = strings();
  // A list is normalised as it is, without a copy: the caller sees every
  // change. Anything else R can turn into a list goes through as.list(), with
  // whatever methods the caller has for it; its errors stay R's own.
  SEXP list = job->table;
  if (TYPEOF(list) != VECSXP) {
    SEXP call = PROTECT(Rf_lang2(Rf_install("as.list"), list));
    list = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
  }
  PROTECT(list);
  if (TYPEOF(list) != VECSXP) {
    UNPROTECT(1);
    return refuse(job, Rf_type2char(TYPEOF(list)), "list");
  }
  SEXP rowNames = PROTECT(Rf_getAttrib(job->table, R_RowNamesSymbol));
  SEXP elementNames = job->useRowNames ? rowNames : R_NilValue;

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
  if (list != job->table || TYPEOF(rowNames) != STRSXP)
    Rf_setAttrib(list, R_RowNamesSymbol, rowNames);
  if (!isPlainDataFrameClass(list, str)) {
    Rf_setAttrib(list, R_ClassSymbol, PROTECT(Rf_mkString("data.frame")));
    UNPROTECT(1);
  }
  UNPROTECT(2);
  return list;
}

}  // namespace

// [[Rcpp::export(name = ".quillotParFixedDf")]]
SEXP quillotParFixedDf(SEXP table, bool useRowNames) {
  Job job{table, useRowNames};
  SEXP list = Rcpp::unwindProtect(normalise, &job);
  if (job.badType)
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s].",
        job.badType, job.wanted);
  return list;
}
