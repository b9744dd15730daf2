/* Changes to a list where it stands, as R code run in the middle of a call
   (a calling handler, an ALTREP class's R code) makes them with data.table's
   set(), setcolorder(), setnames() or setattr(). The tests make them with
   these few lines instead: whether data.table changes a plain data frame in
   place or binds a new one to the variable differs between its versions,
   and a test that then looks at the variable would look at an object the
   routine was never given. The tests build it with R CMD SHLIB, as lazy.c.

   A list whose length changes in place is one that growable() made: R's
   resizable vectors where R has them (4.6.0 and later, where the older entry
   points are hidden), else a vector over-allocated as data.table used to
   make one (its true length the room, R told that it may grow). */

#include <R.h>
#include <Rinternals.h>
#include <Rversion.h>

/* A copy of the list `x`, with its attributes, whose length can change in
   place up to `room` elements more than it has. Its elements are x's own. */
SEXP inplace_growable(SEXP x, SEXP room) {
  R_xlen_t n = XLENGTH(x), max = n + asInteger(room);
#if R_VERSION >= R_Version(4, 6, 0)
  SEXP out = PROTECT(R_allocResizableVector(VECSXP, max));
  R_resizeVector(out, n);
#else
  SEXP out = PROTECT(allocVector(VECSXP, max));
  SET_TRUELENGTH(out, max);
  SET_GROWABLE_BIT(out);
  SETLENGTH(out, n);
#endif
  for (R_xlen_t i = 0; i < n; ++i) SET_VECTOR_ELT(out, i, VECTOR_ELT(x, i));
  SHALLOW_DUPLICATE_ATTRIB(out, x);
  UNPROTECT(1);
  return out;
}

/* Makes the list `x` hold the elements of the list `columns`, named as they
   are, in place: x stays the same object, its other attributes untouched.
   A change of length needs a list that inplace_growable() made. */
SEXP inplace_columns(SEXP x, SEXP columns) {
  if (TYPEOF(x) != VECSXP || TYPEOF(columns) != VECSXP)
    error("inplace_columns(): lists only");
  R_xlen_t n = XLENGTH(columns);
  SEXP names = PROTECT(getAttrib(columns, R_NamesSymbol));
  if (n != XLENGTH(x)) {
#if R_VERSION >= R_Version(4, 6, 0)
    R_resizeVector(x, n);
#else
    if (!IS_GROWABLE(x) || n > XTRUELENGTH(x))
      error("inplace_columns(): the list cannot grow to %ld elements",
            (long) n);
    /* Past the end, as R never reads there, nothing is kept alive. */
    for (R_xlen_t i = n; i < XLENGTH(x); ++i)
      SET_VECTOR_ELT(x, i, R_NilValue);
    SETLENGTH(x, n);
#endif
  }
  for (R_xlen_t i = 0; i < n; ++i) SET_VECTOR_ELT(x, i, VECTOR_ELT(columns, i));
  setAttrib(x, R_NamesSymbol, names);
  UNPROTECT(1);
  return R_NilValue;
}

/* Sets the attribute `which` of `x` to `value` in place, as setattr() does. */
SEXP inplace_attr(SEXP x, SEXP which, SEXP value) {
  setAttrib(x, installChar(STRING_ELT(which, 0)), value);
  return R_NilValue;
}

/* Writes `value`, a single element, into the vector `x` at position `i`
   (from 1), in place. */
SEXP inplace_element(SEXP x, SEXP i, SEXP value) {
  R_xlen_t at = (R_xlen_t) asReal(i) - 1;
  if (TYPEOF(value) != TYPEOF(x) || XLENGTH(value) != 1 || at < 0 ||
      at >= XLENGTH(x))
    error("inplace_element(): one element of the vector's type, within it");
  switch (TYPEOF(x)) {
  case LGLSXP: SET_LOGICAL_ELT(x, at, LOGICAL_ELT(value, 0)); break;
  case INTSXP: SET_INTEGER_ELT(x, at, INTEGER_ELT(value, 0)); break;
  case REALSXP: SET_REAL_ELT(x, at, REAL_ELT(value, 0)); break;
  case CPLXSXP: SET_COMPLEX_ELT(x, at, COMPLEX_ELT(value, 0)); break;
  case STRSXP: SET_STRING_ELT(x, at, STRING_ELT(value, 0)); break;
  default: error("inplace_element(): an atomic vector only");
  }
  return R_NilValue;
}
