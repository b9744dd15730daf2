// The working list: the list that a call normalises. Usually the table
// itself; a copy where the table is not the caller's to change; what
// as.list() makes of anything else.

#include "quillot.h"

namespace quillot {

namespace {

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

// Whether as.list() has a method of its own for `table`, which is not a
// vector, for one of the classes that `table` dispatches on (an S4 object's
// include those it extends: an S4 class that contains "environment" is
// listed as an environment). The method is looked for where R's dispatch
// looks for the call asList() makes: in the global environment, among the
// registered methods, in base R; not in the packages attached between
// those, which R's dispatch passes over. as.list.default() would fail on
// `table` with "no method for coercing this S4 class to a vector". The code
// that looks is base R's, whatever the caller's workspace calls so, and the
// table reaches it as a value.
bool hasAsListMethod(SEXP table, const Strings& str) {
  SEXP fun = PROTECT(baseFunction(
      "function(table) {\n"
      "  places <- list(globalenv(),\n"
      "    .BaseNamespaceEnv[[\".__S3MethodsTable__.\"]], baseenv())\n"
      "  for (class in .class2(table)) {\n"
      "    method <- paste0(\"as.list.\", class)\n"
      "    for (place in places) {\n"
      "      if (exists(method, envir = place, mode = \"function\",\n"
      "                 inherits = FALSE)) return(TRUE)\n"
      "    }\n"
      "  }\n"
      "  FALSE\n"
      "}"));
  bool found = true;
  if (fun != R_NilValue) {
    SEXP env = PROTECT(R_NewEnv(R_BaseEnv, FALSE, 0));
    Rf_defineVar(str.table, table, env);
    SEXP call = PROTECT(Rf_lang2(fun, str.table));
    SEXP answer = Rf_eval(call, env);
    found = !(TYPEOF(answer) == LGLSXP && XLENGTH(answer) == 1 &&
              LOGICAL_ELT(answer, 0) == 0);
    UNPROTECT(2);
  }
  UNPROTECT(1);
  return found;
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

}  // namespace

// Whether `x` is a matrix or another array, after refuse(): as.list() would
// make each cell a column (a coefficient matrix, say, passed as the table).
bool isArray(SEXP x, Job* job) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (dim == R_NilValue) return false;
  job->failure = Rf_xlength(dim) == 2 ? Failure::matrix : Failure::array;
  return true;
}

namespace {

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
  } else if (Rf_isS4(list)) {
    // An S4 list, as an S4 table is (see plainCopy()).
    list = plainCopy(list);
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

}  // namespace

// The list to normalise where it is not the table itself (see workingList()
// in quillot.h), or R NULL after refuse(): objects that the caller does not
// own.
SEXP otherWorkingList(Job* job, const Strings& str) {
  SEXP table = job->table;
  if (TYPEOF(table) != VECSXP) {
    if (isArray(table, job)) return R_NilValue;
    // An S4 object that is not a vector and that as.list() cannot list is
    // almost always a model fit (lme4's, stats4's mle()): refused as a fit
    // in a list of fits is (see refuseFit() in rows.cpp).
    if (TYPEOF(table) == S4SXP && !hasAsListMethod(table, str)) {
      noteClass(job, table);
      job->failure = Failure::fit;
      return R_NilValue;
    }
    return listOf(job, str);
  }
  job->carriesRows = true;
  if (Rf_isS4(table)) return plainCopy(table);
  // data.table's .SD: its columns are buffers that data.table resizes and
  // refills for every group, so neither they nor the list may change, and
  // a result that kept a buffer would change under the caller with the
  // next group. The copy is the caller's to change, so it is not locked.
  SEXP copy = PROTECT(Rf_duplicate(table));
  Rf_setAttrib(copy, str.locked, R_NilValue);
  UNPROTECT(1);
  return copy;
}

}  // namespace quillot
