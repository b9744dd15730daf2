// The known columns: found by name, converted to double, the estimate
// columns named, and each written back only where it still stands.

#include "quillot.h"

#include <array>
#include <cstring>

namespace quillot {

namespace {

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
// Returns whether the list's names are an ALTREP object, whose class may run
// R code when they are read here: the positions are then those the names give
// after that code ran, and the caller counts it as R code run. That code may
// put other names on the list, while the class still hands back the data of
// the names it was asked for; the list's names are then read again, as often
// as a pass is made at most. Once other names are on the list, nothing else
// holds the names read before, so each set of names stays protected while
// the next is read.
bool locateColumns(SEXP list, R_xlen_t* pos, const Strings& str) {
  for (int k = 0; k < nKnown; ++k) pos[k] = -1;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  PROTECT_INDEX ipx;
  PROTECT_WITH_INDEX(names, &ipx);
  bool altrep = names != R_NilValue && ALTREP(names);
  const SEXP* name = names != R_NilValue ? STRING_PTR_RO(names) : nullptr;
  for (int read = 1; altrep && names != R_NilValue && read < maxPasses;
       ++read) {
    SEXP now = Rf_getAttrib(list, R_NamesSymbol);
    if (now == names) break;
    REPROTECT(names = now, ipx);
    if (names != R_NilValue) name = STRING_PTR_RO(names);
  }
  if (names != R_NilValue) {
    R_xlen_t n = Rf_xlength(names);
    if (Rf_xlength(list) < n) n = Rf_xlength(list);
    int left = nKnown;
    for (R_xlen_t i = 0; i < n && left > 0; ++i) {
      int k = knownIndex(name[i], str);
      if (k >= 0 && pos[k] < 0) {
        pos[k] = i;
        --left;
      }
    }
  }
  UNPROTECT(1);
  return altrep;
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

// 1..n, to name the estimate columns of a table whose row names are automatic.
SEXP sequence(R_xlen_t n) {
  SEXP seq = PROTECT(Rf_allocVector(INTSXP, n));
  int* at = INTEGER(seq);
  for (R_xlen_t i = 0; i < n; ++i) at[i] = static_cast<int>(i + 1);
  UNPROTECT(1);
  return seq;
}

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

// Whether the k-th known column, `column`, is a matrix or another array of
// two or more dimensions, after refuse(): its cells are not one value per
// row, and naming it by the rows would pad its names with NA. A
// one-dimensional array is a vector with its names in its dimnames.
bool refusedAsMatrix(Job* job, SEXP column, int k) {
  SEXP dim = Rf_getAttrib(column, R_DimSymbol);
  if (Rf_xlength(dim) < 2) return false;
  refuse(job, Failure::matrixColumn,
         Rf_xlength(dim) == 2 ? "a matrix" : "an array", knownColumn(k));
  return true;
}

// Whether a known column of `list` is a matrix, after refuse(): looked for
// before any column is converted, so that such a table is left untouched.
bool matrixColumn(Job* job, SEXP list, const Strings& str) {
  R_xlen_t pos[nKnown];
  if (locateColumns(list, pos, str)) job->ranR = true;
  for (int k = 0; k < nKnown; ++k)
    if (pos[k] >= 0 && refusedAsMatrix(job, VECTOR_ELT(list, pos[k]), k))
      return true;
  return false;
}

// Where `column` stands in `list` as the first column named after the k-th
// known column, or -1: R code may have moved, removed or renamed it, or put
// another column of that name before it, which is then the one to use.
R_xlen_t standing(Job* job, SEXP list, SEXP column, int k, const Strings& str) {
  R_xlen_t pos[nKnown];
  if (locateColumns(list, pos, str)) job->ranR = true;
  R_xlen_t i = pos[k];
  return i >= 0 && VECTOR_ELT(list, i) == column ? i : -1;
}

// Converts the k-th known column, found at `at`, to double and, for an
// estimate column, names it; then writes it back where that very column
// stands, or nowhere if it stands nowhere any more. `viaR` tells whether R
// code may have run, which alone can move the column away from `at`;
// `recheck`, whether it may have run while the column was found (the list's
// names are an ALTREP object). Returns false after refuse().
bool convertColumn(Job* job, SEXP list, R_xlen_t at, int k, SEXP elementNames,
                   bool recheck, bool* viaR, const Strings& str) {
  SEXP column = VECTOR_ELT(list, at);
  // R code run during the call may have put a matrix there.
  if (refusedAsMatrix(job, column, k)) return false;
  int type = TYPEOF(column);
  const char* bad = unconvertible(column, type);
  if (bad != nullptr) {
    job->failedColumn = k;
    refuse(job, Failure::type, bad, "double");
    return false;
  }
  if (type == REALSXP && k >= nEstimate) return true;
  job->converted |= 1u << k;
  // R code run by the coercion may drop the table's hold on the column; it
  // must stay itself, and not become another object's address, until it is
  // known where it goes back.
  PROTECT(column);
  SEXP converted = column;
  if (type != REALSXP) {
    // Converting may run R code: R's warning about complex values reaches
    // calling handlers, and an ALTREP class may call back into R for its
    // data. R's API cannot tell R's own ALTREP classes from a package's, so
    // any counts. The flag is set before: an error in that code leaves from
    // inside the coercion.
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
    // A copy of an ALTREP double column, made to name it, is made by its
    // class, which may run R code (setting the names reads no data).
    if (converted != column && type == REALSXP && ALTREP(column)) {
      *viaR = true;
      job->ranR = true;
    }
  }
  if (converted != column) {
    R_xlen_t i = *viaR || recheck ? standing(job, list, column, k, str) : at;
    if (i >= 0) SET_VECTOR_ELT(list, i, converted);
  }
  UNPROTECT(2);
  return true;
}

// One pass over the known columns, in their order; the first column of each
// name is converted. R code runs here only in R's coercion and in reads of
// ALTREP objects (R runs finalizers at safe points of evaluation, not inside
// an allocation); after a column whose conversion may have run it, the
// columns are found again, so that the first of each name is the one used.
// ALTREP names of the list are read each time the columns are found: what
// their class runs counts as R code run during the call, and every column is
// written back only where it still stands. Returns the name of the last
// column whose conversion ran R code, or nullptr if none did; nullptr after
// refuse() too.
const char* convertPass(Job* job, SEXP list, SEXP elementNames,
                        const Strings& str) {
  R_xlen_t pos[nKnown];
  bool recheck = locateColumns(list, pos, str);
  if (recheck) job->ranR = true;
  bool stale = false;
  const char* ranR = nullptr;
  for (int k = 0; k < nKnown; ++k) {
    if (stale) {
      locateColumns(list, pos, str);
      stale = false;
    }
    if (pos[k] < 0) continue;
    bool viaR = false;
    if (!convertColumn(job, list, pos[k], k, elementNames, recheck, &viaR,
                       str))
      return nullptr;
    if (viaR) {
      stale = true;
      ranR = knownColumn(k);
    }
  }
  return ranR;
}

// Whether `list` has an "Estimate" or "SE" column.
bool hasEstimateColumn(Job* job, SEXP list, const Strings& str) {
  R_xlen_t pos[nKnown];
  if (locateColumns(list, pos, str)) job->ranR = true;
  for (int k = 0; k < nEstimate; ++k)
    if (pos[k] >= 0) return true;
  return false;
}

}  // namespace

void convertColumns(Job* job, SEXP list, SEXP elementNames,
                    R_xlen_t automatic, bool ownRows) {
  const Strings& str = strings();
  PROTECT_INDEX ipx;
  PROTECT_WITH_INDEX(elementNames, &ipx);
  bool settled = matrixColumn(job, list, str);
  for (int pass = 0; pass < maxPasses && !settled; ++pass) {
    if (automatic >= 0 && hasEstimateColumn(job, list, str)) {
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

}  // namespace quillot
