# make demo: the package's main path on R's own data. A population PK fit,
# its parameter table, a small bootstrap of it on two workers, and the
# report table with the Wald and the bootstrap bounds side by side; then a
# table from elsewhere, normalised.
library(quillot)

cat("A one-compartment model of R's Theoph data, fitted with nlme:\n")
fit <- nlme::nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
  fixed = lKe + lKa + lCl ~ 1, random = nlme::pdDiag(lKa + lCl ~ 1),
  start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
labels <- c(lKe = "Ke (1/h)", lKa = "Ka (1/h)", lCl = "CL (L/h/kg)",
  sigma = "Residual SD (mg/L)")
wald <- quillotTable(fit, transform = exp, labels = labels)
print(wald, digits = 3)

# The workers are R processes of the user's own plan; quillotBoot() starts
# none itself.
cat("\nA case bootstrap of the subjects, 100 replicates on two workers:\n")
future::plan(future::multisession, workers = 2)
started <- Sys.time()
bt <- quillotBoot(fit, B = 100, seed = 1)
future::plan(future::sequential)
print(bt)
cat(sprintf("(%.1f s)\n", as.numeric(Sys.time() - started, units = "secs")))

cat("\nThe report table, Wald and bootstrap bounds side by side:\n")
boot <- quillotTable(bt, transform = exp, labels = labels)
print(quillotFormat(list(Wald = wald, Bootstrap = boot)))

cat("\nA table from elsewhere, normalised in place:\n")
path <- system.file("extdata", "theo_parfixed.csv", package = "quillot")
tb <- read.csv(path, row.names = 1, check.names = FALSE)
types <- function(x) vapply(x, typeof, character(1))
cat("column types as read from", basename(path), ":\n")
print(types(tb))
quillotParFixedDf(tb)
cat("after quillotParFixedDf(tb):\n")
print(types(tb))
