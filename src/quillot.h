// What the parts of the routine share: the known columns, the strings they
// are recognised by, and the job, which carries a call's state from one part
// to the next and what stopped it. Everything here is internal to the
// package; the exported function is in entry.cpp.

#ifndef QUILLOT_H
#define QUILLOT_H

#include <Rcpp.h>
#include <string>

namespace quillot {

constexpr const char* estimateColumns[] = {"Estimate", "SE"};
constexpr const char* derivedColumns[] = {
    "%RSE",     "Back-transformed", "CI Lower",       "CI Upper",
    "BSV(SD)",  "BSV(CV%)",         "BSV(CV% or SD)", "Shrink(SD)%"};

constexpr int nEstimate = sizeof(estimateColumns) / sizeof(estimateColumns[0]);
constexpr int nDerived = sizeof(derivedColumns) / sizeof(derivedColumns[0]);
constexpr int nKnown = nEstimate + nDerived;

inline const char* knownColumn(int k) {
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

inline const Strings& strings() {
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

// R code that ran during a pass may have put back, added or replaced known
// columns, so such a pass is followed by another. Eleven passes let a table
// whose ten known columns are each put back once end normalised; a table
// over which R code runs on every pass is refused. The same code may have set
// the list's own row names anew; when they name the estimate columns, the
// next pass names them after the new ones.
constexpr int maxPasses = nKnown + 1;

enum class Failure {
  none, flagLength, flagType, type, matrix, array, posixlt, fit, unnamed,
  nameless, tables, element, classed, ragged, rowCount, tooLong, changing,
  matrixColumn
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
  std::string className;         // its class, likewise
  // The known column that could not be converted, and those (a bit for each)
  // that the call converted or named before.
  int failedColumn = -1;
  unsigned converted = 0;
};

inline SEXP refuse(Job* job, Failure failure, const char* type,
                   const char* wanted) {
  job->failure = failure;
  job->badType = type;
  job->wanted = wanted;
  return R_NilValue;
}

// Whether the i-th of `names`, a list's names attribute, is a name: neither
// missing nor blank.
inline bool hasName(SEXP names, R_xlen_t i) {
  return TYPEOF(names) == STRSXP && i < XLENGTH(names) &&
         STRING_ELT(names, i) != NA_STRING &&
         R_CHAR(STRING_ELT(names, i))[0] != '\0';
}

// Notes the first of the classes of `x` as a message names it (rows.cpp).
void noteClass(Job* job, SEXP x);

// The function that `text`, R code for one, defines in base R's environment,
// so that what it calls is base R's whatever the caller's workspace holds;
// R NULL should the text not parse (entry.cpp).
SEXP baseFunction(const char* text);

// The working list (working-list.cpp). The steps that every call takes, here
// and for the rows below, are defined in this header, where the call as a
// whole (entry.cpp) can inline them.
SEXP otherWorkingList(Job* job, const Strings& str);
bool isArray(SEXP x, Job* job);

// The list to normalise, or R NULL after refuse(). A list is normalised as it
// is, without a copy: the caller sees every change. The exceptions, objects
// that the caller does not own, are in otherWorkingList().
inline SEXP workingList(Job* job, const Strings& str) {
  SEXP table = job->table;
  if (TYPEOF(table) == VECSXP && !Rf_isS4(table) &&
      Rf_getAttrib(table, str.locked) == R_NilValue) {
    job->carriesRows = true;
    return table;
  }
  return otherWorkingList(job, str);
}

// The rows and row names (rows.cpp).
SEXP otherRowNamesToStore(SEXP list, SEXP rows, Job* job);

// The row names to store on `list`, given `rows`, the table's as
// Rf_getAttrib() read them; R NULL where those the list carries stay (or
// after refuse()). A table's own stay on the table and on a copy of it; for
// the rest, see otherRowNamesToStore().
inline SEXP rowNamesToStore(SEXP list, SEXP rows, Job* job) {
  if (rows != R_NilValue && job->carriesRows) return R_NilValue;
  return otherRowNamesToStore(list, rows, job);
}

// The element names that "Estimate" and "SE" take: the row names the list
// ends up with, as R reads them. Automatic row names made here would be read
// as 1..n; that sequence is only made once an estimate column is found to
// need it (a list of 2^31 - 1 rows has 8 GB of them), so R NULL is returned
// and `*automatic` set to n instead.
inline SEXP elementNamesFor(SEXP list, SEXP rows, SEXP stored,
                            R_xlen_t* automatic) {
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

// The known columns (columns.cpp).
void convertColumns(Job* job, SEXP list, SEXP elementNames,
                    R_xlen_t automatic, bool ownRows);

}  // namespace quillot

#endif
