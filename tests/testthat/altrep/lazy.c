/* lazy(x, f): a double, logical or character vector as an ALTREP object
   whose data access (its data pointer, an element, a copy) first calls the
   R function f(), as a lazily loaded column of some package's class may run
   R code. The tests build it with R CMD SHLIB; it uses R's API only. */

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

static R_altrep_class_t lazy_real, lazy_logical, lazy_string;

/* data1 is the plain vector, data2 the function. */
static void run_f(SEXP x) {
  SEXP call = PROTECT(Rf_lang1(R_altrep_data2(x)));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(1);
}

static R_xlen_t length_of(SEXP x) { return XLENGTH(R_altrep_data1(x)); }

static Rboolean inspect_lazy(SEXP x, int pre, int deep, int pvec,
                             void (*inspect)(SEXP, int, int, int)) {
  Rprintf(" lazy\n");
  return TRUE;
}

static SEXP wrap(SEXP data, SEXP f);

/* A copy is lazy too, as a copy of such a column stays of its class. */
static SEXP copy_lazy(SEXP x, Rboolean deep) {
  run_f(x);
  SEXP data = PROTECT(Rf_duplicate(R_altrep_data1(x)));
  SEXP copy = wrap(data, R_altrep_data2(x));
  UNPROTECT(1);
  return copy;
}

static void *real_dataptr(SEXP x, Rboolean writable) {
  run_f(x);
  return REAL(R_altrep_data1(x));
}
static double real_elt(SEXP x, R_xlen_t i) {
  run_f(x);
  return REAL_ELT(R_altrep_data1(x), i);
}

static void *logical_dataptr(SEXP x, Rboolean writable) {
  run_f(x);
  return LOGICAL(R_altrep_data1(x));
}
static int logical_elt(SEXP x, R_xlen_t i) {
  run_f(x);
  return LOGICAL_ELT(R_altrep_data1(x), i);
}

static void *string_dataptr(SEXP x, Rboolean writable) {
  run_f(x);
  return (void *) STRING_PTR_RO(R_altrep_data1(x));
}
static SEXP string_elt(SEXP x, R_xlen_t i) {
  run_f(x);
  return STRING_ELT(R_altrep_data1(x), i);
}
static void string_set_elt(SEXP x, R_xlen_t i, SEXP v) {
  SET_STRING_ELT(R_altrep_data1(x), i, v);
}

static SEXP wrap(SEXP data, SEXP f) {
  switch (TYPEOF(data)) {
  case REALSXP: return R_new_altrep(lazy_real, data, f);
  case LGLSXP: return R_new_altrep(lazy_logical, data, f);
  case STRSXP: return R_new_altrep(lazy_string, data, f);
  default: Rf_error("lazy(): a double, logical or character vector only");
  }
  return R_NilValue;
}

SEXP lazy_make(SEXP x, SEXP f) {
  SEXP data = PROTECT(Rf_duplicate(x));
  SEXP out = wrap(data, f);
  UNPROTECT(1);
  return out;
}

static void common(R_altrep_class_t cls) {
  R_set_altrep_Length_method(cls, length_of);
  R_set_altrep_Inspect_method(cls, inspect_lazy);
  R_set_altrep_Duplicate_method(cls, copy_lazy);
}

void R_init_lazy(DllInfo *dll) {
  lazy_real = R_make_altreal_class("lazy_real", "lazy", dll);
  common(lazy_real);
  R_set_altvec_Dataptr_method(lazy_real, real_dataptr);
  R_set_altreal_Elt_method(lazy_real, real_elt);

  lazy_logical = R_make_altlogical_class("lazy_logical", "lazy", dll);
  common(lazy_logical);
  R_set_altvec_Dataptr_method(lazy_logical, logical_dataptr);
  R_set_altlogical_Elt_method(lazy_logical, logical_elt);

  lazy_string = R_make_altstring_class("lazy_string", "lazy", dll);
  common(lazy_string);
  R_set_altvec_Dataptr_method(lazy_string, string_dataptr);
  R_set_altstring_Elt_method(lazy_string, string_elt);
  R_set_altstring_Set_elt_method(lazy_string, string_set_elt);
}
