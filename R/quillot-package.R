#' @keywords internal
#' @useDynLib quillot, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
