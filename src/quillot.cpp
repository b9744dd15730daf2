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
// that very column still stands.
//
// The routine is called after every model fit, often in loops, so the common
// case (a data frame whose columns need little or no change) avoids work the
// result does not need: no allocation, no attribute set that would change
// nothing.

#include <Rcpp.h>
#include <R_ext/Random.h>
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

// Whether the element at `i` of `list` still carries the name of the k-th
// known column. R code may have moved, removed or renamed columns since they
// were found; then they must be looked for again.
bool stillNamed(SEXP list, R_xlen_t i, int k, const Strings& str) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (i >= Rf_xlength(list) || i >= Rf_xlength(names)) return false;
  SEXP name = STRING_ELT(names, i);
  return name == str.known[k] || std::strcmp(R_CHAR(name), knownColumn(k)) == 0;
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

// Whether a column is left to R's coercion, which may run R code: a warning
// (complex values) reaches calling handlers, and an ALTREP class may call
// back into R for its data. A plain integer or logical vector (not ALTREP: by
// far the common case) is converted by toDouble().
bool coercedByR(SEXP column, int type) {
  return (type != INTSXP && type != LGLSXP) || ALTREP(column);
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
// no rows at all.
SEXP automaticRowNames(R_xlen_t n) {
  if (n == 0) return Rf_allocVector(INTSXP, 0);
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(rows)[0] = NA_INTEGER;
  INTEGER(rows)[1] = -static_cast<int>(n);
  UNPROTECT(1);
  return rows;
}

// The row names of `table` to store on another list, given `rowNames` as
// Rf_getAttrib() read them. Automatic row names are handed out as a new
// sequence 1..n on every read, where stored row names come back as the same
// object; set back, that sequence would make R read all n elements and store
// them as row names that are no longer automatic. They are stored as
// automatic row names instead.
SEXP storedRowNames(SEXP table, SEXP rowNames) {
  if (TYPEOF(rowNames) != INTSXP || !ALTREP(rowNames)) return rowNames;
  R_xlen_t n = XLENGTH(rowNames);
  if (n == 0 || INTEGER_ELT(rowNames, 0) != 1 ||
      INTEGER_ELT(rowNames, n - 1) != n ||
      Rf_getAttrib(table, R_RowNamesSymbol) == rowNames)
    return rowNames;
  return automaticRowNames(n);
}

// 1..n, to name the estimate columns of a table whose row names are made here.
SEXP sequence(R_xlen_t n) {
  SEXP seq = PROTECT(Rf_allocVector(INTSXP, n));
  int* at = INTEGER(seq);
  for (R_xlen_t i = 0; i < n; ++i) at[i] = static_cast<int>(i + 1);
  UNPROTECT(1);
  return seq;
}

enum class Failure { none, flagLength, type, ragged, moved };
enum class Rng { untouched, entered, left };

struct Job {
  SEXP table;  // what the caller passed
  SEXP flag;
  Rng rng = Rng::untouched;
  // Set when the list to normalise already carries the table's own row
  // names: the table itself, or a full copy of it.
  bool carriesRows = false;
  // What stopped the call, with what is needed to say so.
  Failure failure = Failure::none;
  R_xlen_t extent = 1;  // the flag's length; two lengths of a ragged list
  R_xlen_t otherExtent = 0;
  const char* badType = nullptr;
  const char* wanted = nullptr;  // the type wanted; the column that moved
};

SEXP refuse(Job* job, Failure failure, const char* type, const char* wanted) {
  job->failure = failure;
  job->badType = type;
  job->wanted = wanted;
  return R_NilValue;
}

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

// The list to normalise, or R NULL after refuse(). A list is normalised as it
// is, without a copy: the caller sees every change. The exceptions are
// objects that the caller does not own.
SEXP workingList(Job* job, const Strings& str) {
  SEXP table = job->table;
  if (TYPEOF(table) == VECSXP) {
    job->carriesRows = true;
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
  SEXP list = PROTECT(asList(table, str));
  if (TYPEOF(list) != VECSXP) {
    refuse(job, Failure::type, Rf_type2char(TYPEOF(list)), "list");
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

// The length that all elements of `list` share, or -1 after refuse() when
// they differ: such a list (a model fit, say) is not a table.
R_xlen_t commonLength(SEXP list, Job* job) {
  R_xlen_t n = Rf_xlength(list);
  if (n == 0) return 0;
  R_xlen_t rows = Rf_xlength(VECTOR_ELT(list, 0));
  for (R_xlen_t i = 1; i < n; ++i) {
    R_xlen_t m = Rf_xlength(VECTOR_ELT(list, i));
    if (m != rows) {
      job->extent = rows;
      job->otherExtent = m;
      refuse(job, Failure::ragged, nullptr, nullptr);
      return -1;
    }
  }
  return rows;
}

// Normalises the table: returns the list, or R NULL after refuse(). Nothing is
// changed before every check that needs no conversion has passed.
SEXP normalise(Job* job, bool useRowNames) {
  const Strings& str = strings();
  SEXP table = job->table;
  SEXP list = PROTECT(workingList(job, str));
  if (job->failure != Failure::none) {
    UNPROTECT(1);
    return R_NilValue;
  }

  // The row names the result ends up with, and whether they need setting: a
  // table's own (already in place when the list is the table), else those of
  // the list that as.list() gave, else automatic ones for the rows that the
  // columns have in common.
  PROTECT_INDEX ipx;
  SEXP rowNames = Rf_getAttrib(table, R_RowNamesSymbol);
  PROTECT_WITH_INDEX(rowNames, &ipx);
  SEXP newRowNames = R_NilValue;
  if (rowNames != R_NilValue) {
    if (!job->carriesRows) newRowNames = storedRowNames(table, rowNames);
  } else if (list != table) {
    REPROTECT(rowNames = Rf_getAttrib(list, R_RowNamesSymbol), ipx);
  }
  PROTECT_INDEX npx;
  PROTECT_WITH_INDEX(newRowNames, &npx);
  if (rowNames == R_NilValue && newRowNames == R_NilValue) {
    R_xlen_t n = commonLength(list, job);
    if (n < 0) {
      UNPROTECT(3);
      return R_NilValue;
    }
    REPROTECT(newRowNames = automaticRowNames(n), npx);
    if (useRowNames) REPROTECT(rowNames = sequence(n), ipx);
  }
  SEXP elementNames = useRowNames ? rowNames : R_NilValue;

  // Where the known columns stand, and whether R code may have run since
  // they were found. Only R's coercion runs R code here: R runs finalizers
  // at safe points of evaluation, not inside an allocation.
  R_xlen_t pos[nKnown];
  locateColumns(list, pos, str);
  bool stale = false;
  for (int k = 0; k < nKnown; ++k) {
    if (pos[k] < 0) continue;
    if (stale && !stillNamed(list, pos[k], k, str)) {
      locateColumns(list, pos, str);
      stale = false;
      if (pos[k] < 0) continue;
    }
    SEXP column = VECTOR_ELT(list, pos[k]);
    int type = TYPEOF(column);
    if (type == REALSXP && k >= nEstimate) continue;
    // R code run by the coercion may drop the table's hold on the column;
    // it must stay itself, and not become another object's address, until
    // it is known where it goes back.
    PROTECT(column);
    SEXP converted = column;
    if (type != REALSXP) {
      // A factor is an integer vector of level codes; coercing it would turn
      // the labels into meaningless numbers.
      if (type == INTSXP && Rf_isFactor(column)) {
        UNPROTECT(4);
        return refuse(job, Failure::type, "factor", "double");
      }
      if (type != LGLSXP && type != INTSXP && type != CPLXSXP &&
          type != RAWSXP) {
        UNPROTECT(4);
        return refuse(job, Failure::type, Rf_type2char(type), "double");
      }
      bool byR = coercedByR(column, type);
      stale = stale || byR;
      converted =
          byR ? Rf_coerceVector(column, REALSXP) : toDouble(column, type);
    }
    PROTECT(converted);
    if (k < nEstimate) {
      converted = setElementNames(converted, elementNames);
      UNPROTECT(1);
      PROTECT(converted);
    }
    if (converted != column) {
      // The column goes back where it stands now, and nowhere else.
      R_xlen_t i = pos[k];
      if (stale && (i >= Rf_xlength(list) || VECTOR_ELT(list, i) != column)) {
        locateColumns(list, pos, str);
        i = pos[k];
        if (i < 0 || VECTOR_ELT(list, i) != column) {
          UNPROTECT(5);
          return refuse(job, Failure::moved, nullptr, knownColumn(k));
        }
      }
      SET_VECTOR_ELT(list, i, converted);
    }
    UNPROTECT(2);
  }

  if (newRowNames != R_NilValue)
    Rf_setAttrib(list, R_RowNamesSymbol, newRowNames);
  if (!isPlainDataFrameClass(list, str)) {
    Rf_setAttrib(list, R_ClassSymbol, PROTECT(Rf_mkString("data.frame")));
    UNPROTECT(1);
  }
  UNPROTECT(3);
  return list;
}

// The whole call, R's random-number state included: read before the flag is,
// written back once the table is normalised. After a failure the state is
// written back by the caller.
SEXP run(void* data) {
  Job* job = static_cast<Job*>(data);
  GetRNGstate();
  job->rng = Rng::entered;
  bool useRowNames = false;
  if (!readFlag(job->flag, &useRowNames, &job->extent)) {
    if (job->extent == 1)
      refuse(job, Failure::type, Rf_type2char(TYPEOF(job->flag)), "logical");
    else
      job->failure = Failure::flagLength;
    return R_NilValue;
  }
  SEXP list = PROTECT(normalise(job, useRowNames));
  if (job->failure == Failure::none) {
    job->rng = Rng::left;
    PutRNGstate();
  }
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
// that cannot be done (a locked .Random.seed): then the call's own error is
// the one that reaches the caller.
void writeBackRngState(Job* job) {
  if (job->rng != Rng::entered) return;
  job->rng = Rng::left;
  if (rngStateWritable()) Rcpp::unwindProtect(putRngState, nullptr);
}

}  // namespace

// [[Rcpp::export(name = ".quillotParFixedDf", rng = false)]]
SEXP quillotParFixedDf(SEXP table, SEXP useRowNames) {
  Job job{table, useRowNames};
  SEXP list;
  try {
    list = Rcpp::unwindProtect(run, &job);
  } catch (...) {
    writeBackRngState(&job);
    throw;
  }
  if (job.failure == Failure::none) return list;
  writeBackRngState(&job);
  switch (job.failure) {
    case Failure::flagLength:
      throw Rcpp::not_compatible("Expecting a single value: [extent=%i].",
                                 job.extent);
    case Failure::ragged:
      throw Rcpp::not_compatible(
          "Not a table: it has no row names and its elements differ in "
          "length (%i and %i).",
          job.extent, job.otherExtent);
    case Failure::moved:
      throw Rcpp::not_compatible(
          "The table was changed during the call: column \"%s\" was removed "
          "or replaced.",
          job.wanted);
    default:
      throw Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].",
          job.badType, job.wanted);
  }
}
