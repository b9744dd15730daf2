# Each case is a quoted call and the exact message of the error it must
# raise, with that call as the error's call, the one users made.
expect_refused <- function(cases) {
  env <- parent.frame()
  for (case in cases) {
    err <- tryCatch(eval(case[[1]], env), error = identity)
    info <- deparse(case[[1]])
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]], info = info)
    expect_identical(conditionCall(err), case[[1]], info = info)
  }
}
