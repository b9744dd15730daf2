# Draws the vignette's forest plot into man/figures/forest-plot.png, which the
# README shows, by running the vignette's own code (`make figures`).
library(quillot)
# The chunk options refer to it; purl() evaluates them here.
has_nlme <- requireNamespace("nlme", quietly = TRUE)
stopifnot(has_nlme)
code <- knitr::purl("vignettes/quillot.Rmd", output = tempfile(fileext = ".R"),
  quiet = TRUE, documentation = 0)
out <- "man/figures/forest-plot.png"
png(out, width = 700, height = 350, res = 100)
sink(tempfile())
source(code, local = new.env())
sink()
invisible(dev.off())
cat("wrote", out, "\n")
