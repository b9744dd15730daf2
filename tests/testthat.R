library(testthat)
library(quillot)

test_check("quillot")
