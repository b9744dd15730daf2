// Normalises a fitted model's fixed-effect parameter table in place so that
// it can be stored and read back as an ordinary data frame.
//
// This file holds the call as a whole: the exported function, the failures
// and their messages, R's random-number state, and the steps in their order.
// The steps have files of their own: working-list.cpp (the list a call
// normalises), rows.cpp (its rows and row names) and columns.cpp (the known
// columns); quillot.h is what they share.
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
// calling handler; the class of an ALTREP object, when its data, an element
// or a copy of it is read: a column, the list's names or an element's, the
// flag) and may change the table by reference. R's API cannot tell R's own
// ALTREP classes from a package's, so every ALTREP read counts. A converted
// column is therefore written back only where that very column still stands,
// and a call during which R code ran ends only after a pass over the known
// columns during which none did; R's random-number state is then left as that
// code left it.
//
// A list without row names is a table only if its elements can be the columns
// of a data frame; its rows are counted, and named, as data.frame() counts and
// names them. Whatever is refused is refused before anything changes.
//
// The routine is called after every model fit, often in loops, so the common
// case (a data frame whose columns need little or no change) avoids work the
// result does not need: no allocation, no attribute set that would change
// nothing.

#include "quillot.h"

#include <R_ext/Parse.h>
#include <R_ext/Random.h>

namespace quillot {

namespace {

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

// The flag as a single logical value, read as R's as.logical() reads it;
// NA counts as true. Rcpp's conversion would ask R for the length as an int,
// which fails on a long vector with an R error that skips the call's
// clean-up, so the flag is read here, where such errors cannot do harm.
// Returns false when the flag is not one value of a type R turns into a
// logical. Reading the value of an ALTREP flag may run R code of its class,
// which sets `ranR`.
bool readFlag(SEXP flag, bool* value, R_xlen_t* extent, bool* ranR) {
  *extent = Rf_xlength(flag);
  if (*extent != 1) return false;
  if (ALTREP(flag)) *ranR = true;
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
  if (!readFlag(job->flag, &useRowNames, &job->extent, &job->ranR)) {
    if (job->extent == 1)
      refuse(job, Failure::flagType, Rf_type2char(TYPEOF(job->flag)),
             "logical");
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

// For a column that could not be converted, which it is and which known
// columns were converted (or named) before it and stay so: " Column "CI
// Lower" cannot become double; "Estimate", "SE" and "%RSE" were converted
// already." Empty for other failures.
std::string conversionNote(const Job& job) {
  if (job.failedColumn < 0) return std::string();
  std::string note = std::string(" Column \"") + knownColumn(job.failedColumn) +
                     "\" cannot become double; ";
  int others[nKnown], n = 0;
  for (int k = 0; k < nKnown; ++k)
    if (k != job.failedColumn && (job.converted >> k & 1u)) others[n++] = k;
  if (n == 0) return note + "no other column was converted.";
  for (int i = 0; i < n; ++i) {
    if (i > 0) note += i == n - 1 ? " and " : ", ";
    note += std::string("\"") + knownColumn(others[i]) + "\"";
  }
  return note + (n == 1 ? " was" : " were") + " converted already.";
}

// The call of the package's R function that called the routine
// (quillotParFixedDf(tb), say), for its errors, as R's stop() gives its
// caller's: the frame below that of a function called here, if that frame's
// function is one of this package's. R NULL otherwise (.Call() used
// directly).
SEXP callerCall() {
  SEXP fun = PROTECT(baseFunction(
      "function() {\n"
      "  n <- sys.nframe() - 1L\n"
      "  if (n > 0L && identical(environment(sys.function(n)),\n"
      "                          asNamespace(\"quillot\"))) sys.call(n)\n"
      "}"));
  SEXP caller = R_NilValue;
  if (fun != R_NilValue) {
    SEXP call = PROTECT(Rf_lang1(fun));
    caller = Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return caller;
}

// Signals the call's error, whose message `data` points to, as stop() does:
// a condition of the classes that Rcpp gives an Rcpp::not_compatible
// exception, with the caller's call, which Rcpp leaves out. Calling handlers
// for it run here; where one does not return, nor does this.
SEXP raise(void* data) {
  const char* message = static_cast<const char*>(data);
  SEXP condition = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(condition, 0, Rf_mkString(message));
  SET_VECTOR_ELT(condition, 1, callerCall());
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  SET_STRING_ELT(names, 2, Rf_mkChar("cppstack"));
  Rf_setAttrib(condition, R_NamesSymbol, names);
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(classes, 0, Rf_mkChar("Rcpp::not_compatible"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("C++Error"));
  SET_STRING_ELT(classes, 2, Rf_mkChar("error"));
  SET_STRING_ELT(classes, 3, Rf_mkChar("condition"));
  Rf_setAttrib(condition, R_ClassSymbol, classes);
  SEXP stop = PROTECT(Rf_lang2(Rf_install("stop"), condition));
  Rf_eval(stop, R_BaseEnv);
  UNPROTECT(4);
  return R_NilValue;
}

// The error for a call that stopped with `job.failure`.
Rcpp::not_compatible failureOf(const Job& job) {
  const char* convert = "convert it with as.data.frame() first.";
  // A model fit, or a list of them, passed instead of a table.
  const char* buildTable = "build a model fit's table with quillotTable(fit).";
  // Rcpp's own texts for a value that is not a single logical, then which
  // argument it is.
  const char* flag = "useRowNames must be TRUE or FALSE.";
  switch (job.failure) {
    case Failure::flagLength:
      return Rcpp::not_compatible("Expecting a single value: [extent=%i]. %s",
                                  job.extent, flag);
    case Failure::flagType:
      return Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=logical]. %s",
          job.badType, flag);
    case Failure::matrix:
      return Rcpp::not_compatible("Not a table: it is a matrix; %s", convert);
    case Failure::array:
      return Rcpp::not_compatible("Not a table: it is an array; %s", convert);
    case Failure::posixlt:
      return Rcpp::not_compatible("Not a table: it is a POSIXlt date-time.");
    case Failure::fit:
      return Rcpp::not_compatible(
          "Not a table: it is of class %s, which has no columns; %s",
          job.className, buildTable);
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
    case Failure::classed:
      return Rcpp::not_compatible(
          "Not a table: element %s is of class %s, which cannot be a column; "
          "%s",
          job.element, job.className, buildTable);
    case Failure::ragged:
      return Rcpp::not_compatible(
          "Not a table: it has no row names and its elements differ in "
          "length (%i and %i); %s",
          job.extent, job.otherExtent, buildTable);
    case Failure::tooLong:
      return Rcpp::not_compatible(
          "Not a table: it has more rows than a data frame can hold (%i).",
          job.extent);
    case Failure::matrixColumn:
      return Rcpp::not_compatible(
          "Not a table: column \"%s\" is %s, not one value per row; give "
          "it one of its columns.",
          job.wanted, job.badType);
    case Failure::changing:
      return Rcpp::not_compatible(
          "The table kept changing during the call: R code ran in each of "
          "%i passes over it, the last time while column \"%s\" was "
          "converted.",
          maxPasses,
          job.wanted);
    default:
      return Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].%s",
          job.badType, job.wanted, conversionNote(job));
  }
}

}  // namespace

SEXP baseFunction(const char* text) {
  SEXP code = PROTECT(Rf_mkString(text));
  ParseStatus status;
  SEXP parsed = PROTECT(R_ParseVector(code, 1, &status, R_NilValue));
  SEXP fun = R_NilValue;
  if (status == PARSE_OK && TYPEOF(parsed) == EXPRSXP && XLENGTH(parsed) == 1)
    fun = Rf_eval(VECTOR_ELT(parsed, 0), R_BaseEnv);
  UNPROTECT(2);
  return fun;
}

}  // namespace quillot

// [[Rcpp::export(name = ".quillotParFixedDf", rng = false)]]
SEXP quillotParFixedDf(SEXP table, SEXP useRowNames) {
  using namespace quillot;
  Job job;
  job.table = table;
  job.flag = useRowNames;
  // An R error raised inside the call leaves as it is: R has run its calling
  // handlers for it already, and they may have drawn numbers or set
  // .Random.seed, so the state read before is not written back.
  SEXP list = Rcpp::unwindProtect(run, &job);
  if (job.failure == Failure::none) return list;
  writeBackRngState(&job);
  // R's stop() leaves through Rcpp::unwindProtect as a C++ exception, which
  // Rcpp's generated wrapper hands back to R once every C++ object is gone.
  std::string message = failureOf(job).what();
  Rcpp::unwindProtect(raise, const_cast<char*>(message.c_str()));
  return R_NilValue;
}
