# Argument checks and the messages that quillotTable(), quillotRandom(),
# quillotFormat() and the methods share, and the small helpers that write
# them. Each *_problem() returns the message for what is wrong, or NULL, so
# that the exported function raises the error itself and R shows the call
# users made; each check_*() raises it with the call it is given.

# `ref` is how the user reaches the fit: `fit`, or `fit[["run2"]]` in a
# list of fits, which is never itself a list. `needed` says what the
# function takes; a data frame is a parameter table where `table_hint`.
fit_problem <- function(fit, ref = "`fit`", needed = paste(
    "quillotTable() builds the table of a model fit, such as lm(), glm(), nls(),",
    "nlme::lme(), nlme::nlme() or lme4::lmer() return."), table_hint = TRUE) {
  if (is.data.frame(fit)) {
    problem <- paste(ref, "is a data frame, not a model fit:", needed)
    if (!table_hint) return(problem)
    return(paste(problem,
      "A parameter table that comes from elsewhere is normalised with quillotParFixedDf()."))
  }
  # A fit is a list or an S4 object; a classed vector (a table(), a factor,
  # a Date) has no coefficients to read.
  if (is.object(fit) && !is.atomic(fit)) return(NULL)
  paste0(ref, " is ", describe(fit), ", not a model fit: ", needed)
}

# A list of fits is a plain list: a fit is an object of a class, and a list
# matrix or a data frame is no list of fits.
is_fit_list <- function(fit) {
  is.list(fit) && !is.object(fit) && is.null(dim(fit))
}

# The names of a list of fits fill the "Model" column: each fit needs one
# of its own. Then each element must be a fit, told by `problem(element,
# ref)`.
fit_list_problem <- function(fit, problem) {
  why <- "since the names fill the \"Model\" column"
  if (!length(fit)) {
    return("`fit` is an empty list; give a model fit, or a named list of them, one for each model.")
  }
  nms <- names(fit)
  if (is.null(nms)) {
    return(sprintf("`fit` is a list without names; name the fits, list(m1 = fit1, m2 = fit2), %s.",
      why))
  }
  unnamed <- which(is.na(nms) | !nzchar(nms))
  if (length(unnamed)) {
    return(sprintf("Every fit in the list `fit` must be named, %s; %s %s %s.",
      why, if (length(unnamed) == 1L) "element" else "elements",
      paste0(unnamed, collapse = ", "),
      if (length(unnamed) == 1L) "is not" else "are not"))
  }
  if (anyDuplicated(nms)) {
    return(sprintf("`fit` names %s more than once; each fit needs a name of its own, %s.",
      name_list(unique(nms[duplicated(nms)])), why))
  }
  for (name in nms) {
    found <- problem(fit[[name]], element_ref(name))
    if (!is.null(found)) return(found)
  }
  NULL
}

element_ref <- function(name) {
  sprintf("`fit[[%s]]`", encodeString(name, quote = "\""))
}

level_problem <- function(level) {
  if (is.numeric(level) && !is.object(level) && length(level) == 1L &&
      !is.na(level) && level > 0 && level < 1) {
    return(NULL)
  }
  paste0("`level` must be a single number strictly between 0 and 1, such as 0.95; it is ",
    show_value(level), ".")
}

# The kinds of bounds that quillotTable() and quillotRandom() compute. Read
# as match.arg() reads it: the default, the whole vector, is the first; one
# string may be an abbreviation that names one kind. NA for anything else.
ci_choices <- c("Wald", "profile")

ci_choice <- function(ci) {
  if (identical(ci, ci_choices)) return(ci_choices[1L])
  if (!is.character(ci) || is.object(ci) || length(ci) != 1L || is.na(ci)) {
    return(NA_character_)
  }
  ci_choices[pmatch(ci, ci_choices)]
}

ci_problem <- function(ci) {
  if (!is.na(ci_choice(ci))) return(NULL)
  paste0("`ci` must be \"Wald\" or \"profile\"; it is ", show_value(ci), ".")
}

transform_problem <- function(transform) {
  if (is.null(transform) || is.function(transform)) return(NULL)
  if (!is.list(transform) || is.object(transform)) {
    return(paste0("`transform` must be NULL, a function or a list of functions named by parameter; it is ",
      describe(transform), "."))
  }
  problem <- names_problem(transform, "transform",
    "Every element of the `transform` list must be named by the parameter it applies to.")
  if (!is.null(problem)) return(problem)
  nms <- names(transform)
  not_fun <- !vapply(transform, is.function, NA)
  if (any(not_fun)) {
    return(sprintf("Every element of the `transform` list must be a function; the one for %s is not.",
      name_list(nms[not_fun])))
  }
  NULL
}

labels_problem <- function(labels) {
  if (is.null(labels)) return(NULL)
  if (!is.character(labels) || is.object(labels) || !is.null(dim(labels))) {
    return(paste0("`labels` must be a character vector named by parameter; it is ",
      describe(labels), "."))
  }
  problem <- names_problem(labels, "labels",
    "Every element of `labels` must be named by the parameter it labels.")
  if (!is.null(problem)) return(problem)
  if (anyNA(labels)) {
    return(sprintf("`labels` is NA for %s; leave a parameter out to show its name.",
      name_list(names(labels)[is.na(labels)])))
  }
  NULL
}

# `transform` and `labels` are given by parameter: every element named, each
# name once.
names_problem <- function(x, arg, unnamed) {
  nms <- names(x)
  if (length(x) && (is.null(nms) || anyNA(nms) || !all(nzchar(nms)))) {
    return(unnamed)
  }
  if (anyDuplicated(nms)) {
    return(sprintf("`%s` names %s more than once.", arg,
      name_list(unique(nms[duplicated(nms)]))))
  }
  NULL
}

group_problem <- function(group) {
  if (is.null(group) || (is.character(group) && length(group) == 1L &&
      !is.na(group) && nzchar(group))) {
    return(NULL)
  }
  paste0("`group` must be NULL or the name of one grouping factor of the fit; it is ",
    show_value(group), ".")
}

# The checks that need the fit's parameters, made by each method before it
# reads anything more.
check_names <- function(params, transform, labels, call) {
  named <- names(if (is.list(transform)) transform)
  if (!is.null(seen <- stacking$seen)) {
    seen$params <- union(seen$params, params)
    seen$transform <- union(seen$transform, intersect(named, params))
    return(invisible())
  }
  unknown <- setdiff(named, params)
  if (length(unknown)) {
    fail(call, sprintf(
      "`transform` names %s %s, which the fit does not have; its fixed effects are %s.",
      if (length(unknown) == 1L) "parameter" else "parameters",
      name_list(unknown), name_list(params)))
  }
}

# `labels` may name any row of the table: the fixed effects, the random
# effects without one and the residual error's parameters.
check_labels <- function(labels, rows, call) {
  if (!is.null(seen <- stacking$seen)) {
    seen$rows <- union(seen$rows, rows)
    seen$labels <- union(seen$labels, intersect(names(labels), rows))
    return(invisible())
  }
  unknown <- setdiff(names(labels), rows)
  if (length(unknown)) {
    fail(call, sprintf(
      "`labels` names %s %s, which the table does not have; its rows are %s.",
      if (length(unknown) == 1L) "row" else "rows",
      name_list(unknown), name_list(rows)))
  }
}

# The grouping factor reported: `group`, or the first of `groups`.
check_group <- function(group, groups, fit, call) {
  if (is.null(group)) return(groups[1L])
  if (!length(groups)) {
    fail(call, sprintf(
      "`group` is \"%s\", but `fit` (class %s) has no random effects, so no grouping factors.",
      group, class_text(fit)))
  }
  if (!group %in% groups) {
    fail(call, sprintf(
      "`group` is \"%s\", which is not a grouping factor of the fit; its grouping %s %s.",
      group, if (length(groups) == 1L) "factor is" else "factors are",
      name_list(groups)))
  }
  group
}

# Arguments that quillotTable() does not take are an error, with R's own
# wording for unused arguments, rather than silently ignored.
check_dots <- function(call, ...) {
  if (...length() == 0L) return(invisible())
  exprs <- as.list(substitute(list(...)))[-1L]
  nms <- names(exprs) %||% rep("", length(exprs))
  shown <- paste0(ifelse(nzchar(nms), paste(nms, "= "), ""),
    vapply(exprs, function(e) paste(deparse(e, nlines = 1L), collapse = ""), ""))
  fail(call, sprintf("unused %s (%s)",
    if (length(exprs) == 1L) "argument" else "arguments",
    paste(shown, collapse = ", ")))
}

# The square roots are taken by the caller; this checks the shape and reads
# the diagonal of a base or Matrix covariance matrix.
diag_of <- function(v, n, fit, call) {
  d <- dim(v)
  if (length(d) != 2L || d[1L] != n || d[2L] != n) {
    fail(call, sprintf(
      "vcov() of `fit` (class %s) gives %s, not a %d x %d covariance matrix of its %d estimates.",
      class_text(fit), describe(v), n, n, n))
  }
  as.numeric(diag(as.matrix(v)))
}

# The components that the methods read, by the class that they belong to:
# an object of that class without them (a classed empty list, an S4 object
# made by new()) only looks like a fit. An lme4 fit's are slots, whose
# empty prototypes new() fills in; a fit always has something in these.
fit_components <- list(
  nlme = c("coefficients", "varFix", "sigma", "dims", "modelStruct", "fixDF",
    "groups", "plist", "map"),
  lme = c("coefficients", "varFix", "sigma", "dims", "modelStruct", "fixDF",
    "groups"),
  gls = c("coefficients", "varBeta", "sigma", "dims", "modelStruct"),
  glm = c("coefficients", "residuals", "df.residual", "family"),
  lm = c("coefficients", "residuals", "df.residual"),
  nls = c("m", "convInfo")
)
merMod_slots <- c("resp", "pp", "frame", "flist", "cnms", "theta")
merMod_classes <- c("merMod", "lmerMod", "glmerMod", "nlmerMod")

check_components <- function(fit, call) {
  if (inherits(fit, merMod_classes)) {
    lacking <- merMod_slots[!vapply(merMod_slots, function(s) {
      length(attr(fit, s, exact = TRUE)) > 0L
    }, NA)]
  } else {
    family <- Find(function(cl) inherits(fit, cl), names(fit_components))
    if (is.null(family) || !is.list(fit)) return(invisible())
    needed <- fit_components[[family]]
    lacking <- needed[!needed %in% names(fit) |
      vapply(needed, function(s) is.null(.subset2(fit, s)), NA)]
  }
  if (length(lacking)) {
    fail(call, sprintf(
      "`fit` is of class %s but lacks its %s %s: it is not a fitted model.",
      class_text(fit), if (length(lacking) == 1L) "component" else
        "components", name_list(lacking)))
  }
}

# quillotRandom()'s own.

random_fit_problem <- function(fit, ref = "`fit`") {
  if (is.object(fit) && !is.data.frame(fit)) return(NULL)
  paste0(ref, " is ", describe(fit), ", not a model fit: ",
    "quillotRandom() builds the table of the random effects and residual ",
    "error of a fit, such as nlme::lme(), nlme::nlme(), nlme::gls() or ",
    "lme4::lmer() return.")
}

check_random_args <- function(call, level, ...) {
  problem <- level_problem(level)
  if (!is.null(problem)) fail(call, problem)
  check_dots(call, ...)
}

# ---- small helpers -----------------------------------------------------------

# The call of the exported generic `name`, for errors raised in a method,
# which R would otherwise show as quillotTable.<class>(...). A method takes
# it first thing: passed on unevaluated, it would be the call of whatever
# function forced it.
generic_call <- function(name = "quillotTable") {
  call <- sys.call(-1L)
  call[[1L]] <- as.name(name)
  call
}

fail <- function(call, message) stop(simpleError(message, call))

`%||%` <- function(x, y) if (is.null(x)) y else x

class_text <- function(x) paste0("\"", class(x), "\"", collapse = "/")

name_list <- function(x) paste0("\"", x, "\"", collapse = ", ")

show_value <- function(x) {
  if (is.object(x) || !is.atomic(x) || length(x) > 5L) return(describe(x))
  paste(deparse(x), collapse = "")
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.data.frame(x)) return("a data frame")
  if (is.object(x)) return(paste("an object of class", class_text(x)))
  d <- dim(x)
  type <- if (is.list(x)) "list" else typeof(x)
  if (length(d) == 2L) {
    return(sprintf("a %d x %d %s matrix", d[1L], d[2L], type))
  }
  if (length(d)) return(sprintf("%s %s array", article(type), type))
  if (is.list(x)) {
    return(sprintf("a list of %d element%s", length(x),
      if (length(x) == 1L) "" else "s"))
  }
  if (is.atomic(x)) {
    return(sprintf("%s %s vector of length %d", article(type), type,
      length(x)))
  }
  paste("an object of type", type)
}

article <- function(word) if (grepl("^[aeiou]", word)) "an" else "a"
