## ----setup, include = FALSE---------------------------------------------------
has_nlme <- requireNamespace("nlme", quietly = TRUE)
knitr::opts_chunk$set(collapse = TRUE, comment = "#>", eval = has_nlme)
# Figures quoted in the text; they stay NA when the code cannot run.
converted <- worst <- NA
shrink_ke <- shrink_low <- NA
# The page is written from a template of its own, with its styles inline:
# markdown's default page loads a script, highlighting and styles from the
# web, and without a network it looks broken. The template holds nothing
# that is fetched.
template <- tempfile(fileext = ".html")
writeLines(c(
  "<!DOCTYPE html>",
  "<html>",
  "<head>",
  "<meta charset=\"utf-8\">",
  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
  "<title>$title$</title>",
  "<style type=\"text/css\">",
  "body { font-family: sans-serif; max-width: 50em; margin: auto;",
  "  padding: 1em; line-height: 1.4; }",
  "pre { background: #f6f8fa; padding: 0.7em; overflow-x: auto;",
  "  border: 1px solid #e1e4e8; border-radius: 4px; }",
  "pre code { background: none; border: none; padding: 0; }",
  "code { font-family: monospace; font-size: 0.95em; }",
  ":not(pre) > code { background: #f6f8fa; padding: 0.1em 0.25em; }",
  "img { display: block; margin: 1em auto; max-width: 100%; }",
  "table { border-collapse: collapse; margin: auto; }",
  "th, td { padding: 0.2em 0.6em; border-bottom: 1px solid #ddd; }",
  "</style>",
  "</head>",
  "<body>",
  "<h1>$title$</h1>",
  "$body$",
  "</body>",
  "</html>"
), template)
options(markdown.html.template = template)

## ----no-nlme, echo = FALSE, eval = !has_nlme, results = "asis"----------------
#  cat("*The nlme package is not installed, so the code below is shown but not run.*\n")

## ----fit----------------------------------------------------------------------
library(quillot)
library(nlme)

fit_model <- function(random) {
  nlme(conc ~ SSfol(Dose, Time, lKe, lKa, lCl), data = Theoph,
    fixed = lKe + lKa + lCl ~ 1, random = random,
    start = c(lKe = -2.4, lKa = 0.45, lCl = -3.2))
}
fit_all <- fit_model(pdDiag(lKe + lKa + lCl ~ 1))
fit_no_ke <- fit_model(pdDiag(lKa + lCl ~ 1))

## ----table--------------------------------------------------------------------
par_table <- function(fit) {
  est <- fixef(fit)
  se <- summary(fit)$tTable[, "Std.Error"]
  omega <- setNames(rep(NA_real_, length(est)), names(est))
  eta <- ranef(fit)
  omega[names(eta)] <- as.numeric(VarCorr(fit)[names(eta), "StdDev"])
  shrink <- setNames(rep(NA_integer_, length(est)), names(est))
  shrink[names(eta)] <- as.integer(round(100 * (1 - vapply(eta, sd, 0) / omega[names(eta)])))
  data.frame(
    Parameter = paste("log", sub("^l", "", names(est))),
    Estimate = unname(est),
    SE = unname(se),
    "%RSE" = as.integer(round(100 * abs(se / est))),
    "Back-transformed" = unname(exp(est)),
    "CI Lower" = unname(exp(est - qnorm(0.975) * se)),
    "CI Upper" = unname(exp(est + qnorm(0.975) * se)),
    "BSV(CV%)" = as.integer(round(100 * sqrt(exp(omega^2) - 1))),
    "Shrink(SD)%" = unname(shrink),
    row.names = names(est), check.names = FALSE
  )
}
tb <- par_table(fit_no_ke)
tb
vapply(tb, typeof, "")

## ----shrinkage, include = FALSE-----------------------------------------------
shrink_all <- par_table(fit_all)[["Shrink(SD)%"]]
names(shrink_all) <- row.names(par_table(fit_all))
shrink_ke <- shrink_all[["lKe"]]
shrink_low <- min(shrink_all, tb[["Shrink(SD)%"]], na.rm = TRUE)

## ----normalise----------------------------------------------------------------
converted <- sum(vapply(tb, is.integer, NA))
quillotParFixedDf(tb)
vapply(tb, typeof, "")
tb$Estimate
class(tb)

## ----rds----------------------------------------------------------------------
rds <- tempfile(fileext = ".rds")
saveRDS(tb, rds)
identical(readRDS(rds), tb)

## ----csv----------------------------------------------------------------------
csv <- tempfile(fileext = ".csv")
write.csv(tb, csv)
back <- read.csv(csv, row.names = 1, check.names = FALSE)
vapply(back, typeof, "")[c("%RSE", "BSV(CV%)", "Shrink(SD)%")]
quillotParFixedDf(back)
all.equal(back, tb, tolerance = 1e-14)
worst <- max(abs(unlist(back[-1]) / unlist(tb[-1]) - 1), na.rm = TRUE)
worst

## ----tibble, eval = has_nlme && requireNamespace("tibble", quietly = TRUE)----
tbl <- tibble::as_tibble(par_table(fit_no_ke), rownames = NA)
class(tbl)
quillotParFixedDf(tbl)
class(tbl)
identical(tbl, tb)

## ----no-tibble, echo = FALSE, eval = has_nlme && !requireNamespace("tibble", quietly = TRUE)----
#  cat("The tibble package is not installed, so this step was skipped.\n")

## ----combine------------------------------------------------------------------
tables <- list(all = par_table(fit_all), no_ke = par_table(fit_no_ke))
for (model in names(tables)) quillotParFixedDf(tables[[model]])
both <- do.call(rbind, Map(function(model, t) cbind(model = model, t),
  names(tables), tables))
both[, c("model", "Parameter", "Back-transformed", "CI Lower", "CI Upper",
  "BSV(CV%)")]
class(both)
vapply(both, typeof, "")[c("Estimate", "%RSE", "Shrink(SD)%")]

## ----forest, fig.width = 7, fig.height = 3.5----------------------------------
forest_plot <- function(both) {
  both <- both[order(match(both$Parameter, unique(both$Parameter)), both$model), ]
  y <- rev(seq_len(nrow(both)))
  cols <- c(all = "#1b6ca8", no_ke = "#d1495b")
  op <- par(mar = c(4, 4, 1, 1))
  on.exit(par(op))
  plot(both[["Back-transformed"]], y, log = "x", pch = 19,
    col = cols[both$model], yaxt = "n", ylab = "",
    xlim = range(both[["CI Lower"]], both[["CI Upper"]]),
    xlab = "back-transformed estimate with 95% CI (log scale)")
  segments(both[["CI Lower"]], y, both[["CI Upper"]], y,
    col = cols[both$model], lwd = 2)
  centre <- tapply(y, both$Parameter, mean)
  axis(2, at = centre, labels = sub("^log ", "", names(centre)), las = 1)
  # One entry a line: on a log axis, entries side by side overlap.
  legend("bottomright", bty = "n",
    legend = c("random effect on every parameter", "none on Ke"),
    col = cols, pch = 19, lwd = 2)
}
forest_plot(both)

