// Normalises a fitted model's fixed-effect parameter table in place so that
// it can be stored and read back as an ordinary data frame.
//
// All work on R objects happens in `normalise()`, a plain function that runs
// under R's unwind protection: R may raise errors from inside its own API
// (names longer than a column, a coercion warning under options(warn = 2),
// running out of memory) or from an as.list() method it calls, and such a
// jump must not skip C++ destructors. The
// body therefore holds no C++ objects, protects with PROTECT/UNPROTECT only,
// and reports our own failures back to C++, where they are thrown.

#include <Rcpp.h>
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

// Position of the first element named after each known column, or -1. One
// pass over the names; a name counts only when it matches byte for byte.
void locateColumns(SEXP list, R_xlen_t* pos) {
  for (int k = 0; k < nKnown; ++k) pos[k] = -1;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(names)) return;
  R_xlen_t n = Rf_xlength(names);
  if (Rf_xlength(list) < n) n = Rf_xlength(list);
  int left = nKnown;
  for (R_xlen_t i = 0; i < n && left > 0; ++i) {
    const char* name = R_CHAR(STRING_ELT(names, i));
    for (int k = 0; k < nKnown; ++k) {
      if (pos[k] < 0 && std::strcmp(name, knownColumn(k)) == 0) {
        pos[k] = i;
        --left;
        break;
      }
    }
  }
}

// Gives an estimate column `value` as its element names (R NULL removes them).
// A double column that other R objects also hold is copied first: setting
// names on it would change it under every other reference, constants in
// byte-compiled code included.
SEXP setElementNames(SEXP column, SEXP value) {
  if (Rf_isNull(value) && Rf_isNull(Rf_getAttrib(column, R_NamesSymbol)))
    return column;
  if (MAYBE_SHARED(column)) column = Rf_shallow_duplicate(column);
  PROTECT(column);
  Rf_setAttrib(column, R_NamesSymbol, value);
  UNPROTECT(1);
  return column;
}

SEXP normalise(void* data) {
  Job* job = static_cast<Job*>(data);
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
  locateColumns(list, pos);

  for (int k = 0; k < nKnown; ++k) {
    if (pos[k] < 0) continue;
    SEXP column = VECTOR_ELT(list, pos[k]);
    SEXP converted = column;
    // A factor is an integer vector of level codes; coercing it would turn
    // the labels into meaningless numbers.
    if (Rf_isFactor(column)) {
      UNPROTECT(2);
      return refuse(job, "factor", "double");
    }
    switch (TYPEOF(column)) {
      case REALSXP:
        break;
      case LGLSXP:
      case INTSXP:
      case CPLXSXP:
      case RAWSXP:
        converted = Rf_coerceVector(column, REALSXP);
        break;
      default:
        UNPROTECT(2);
        return refuse(job, Rf_type2char(TYPEOF(column)), "double");
    }
    PROTECT(converted);
    if (k < nEstimate) converted = setElementNames(converted, elementNames);
    if (converted != column) SET_VECTOR_ELT(list, pos[k], converted);
    UNPROTECT(1);
  }

  Rf_setAttrib(list, R_RowNamesSymbol, rowNames);
  Rf_setAttrib(list, R_ClassSymbol, PROTECT(Rf_mkString("data.frame")));
  UNPROTECT(3);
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
