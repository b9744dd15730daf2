# Runs quillot on the example parameter table shipped with the package.
library(quillot)

path <- system.file("extdata", "theo_parfixed.csv", package = "quillot")
tb <- read.csv(path, row.names = 1, check.names = FALSE)

types <- function(x) vapply(x, typeof, character(1))
cat("Column types as read from", basename(path), ":\n")
print(types(tb))

quillotParFixedDf(tb)

cat("\nColumn types after quillotParFixedDf(tb):\n")
print(types(tb))
cat("\nclass:", class(tb), "\n\nEstimate, named by parameter:\n")
print(tb$Estimate)
cat("\nThe normalised table:\n")
print(tb)
