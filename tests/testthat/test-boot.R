# quillotBoot() under the sequential plan: the samples against hand
# computations with nextRNGStream() and sample.int(), the statuses, the
# summaries against sd() and quantile() of the replicates, parametric
# resampling against hand simulations, the caller's RNG, the errors.

orthodont <- function() fit_of("lme")

test_that("replicate r's sample is the units that stream r draws, each copy a unit of its own", {
  fit <- orthodont()
  data <- nlme::getData(fit)
  units <- unique(as.character(data$Subject))
  for (r in c(1L, 4L)) {
    drawn <- with_stream(7, r, function() sample.int(27L, 27L, replace = TRUE))
    d <- quillot:::boot_replicate_sample(fit, seed = 7, r = r)
    expect_s3_class(d, "groupedData")
    rows <- unlist(lapply(units[drawn], function(u) which(data$Subject == u)))
    expect_equal(nrow(d), length(rows))
    expect_equal(d$distance, data$distance[rows])
    expect_equal(as.character(d$Subject),
      paste(as.character(data$Subject)[rows],
        rep(seq_along(drawn), each = 4L), sep = "."))
    # As many subjects as the data have, a subject drawn twice being two.
    expect_equal(length(unique(d$Subject)), 27L)
    twice <- units[drawn][duplicated(drawn)]
    if (length(twice)) {
      copies <- unique(as.character(d$Subject)[startsWith(
        as.character(d$Subject), paste0(twice[1L], "."))])
      expect_equal(length(copies), sum(units[drawn] == twice[1L]))
    }
  }
  # The bootstrap's replicate 4 is the fit on that sample.
  bt <- boot_quiet(quillotBoot(fit, B = 4, seed = 7))
  d <- quillot:::boot_replicate_sample(fit, seed = 7, r = 4L)
  hand <- nlme::lme(distance ~ age, d, random = ~ age | Subject)
  expect_equal(replicate_estimates(bt, 4L)[c("(Intercept)", "age")],
    c("(Intercept)" = 0, age = 0) + nlme::fixef(hand), tolerance = 1e-8)
})

test_that("grouping columns nested in the unit are relabelled per copy, crossed ones are not", {
  skip_if_not_installed("lme4")
  d <- lme4::sleepstudy
  d$Occ <- paste0(d$Subject, ifelse(d$Days < 5, "-early", "-late"))
  d$Site <- rep(c("A", "B"), length.out = nrow(d))
  fit <- suppressMessages(lme4::lmer(Reaction ~ Days + (1 | Subject/Occ) +
    (1 | Site), d))
  s <- quillot:::boot_replicate_sample(fit, seed = 3, r = 2L, group = "Subject")
  copy <- sub(".*\\.", "", s$Subject)
  expect_equal(sub(".*\\.", "", s$Occ), copy)
  expect_equal(length(unique(s$Subject)), 18L)
  expect_equal(length(unique(s$Occ)), 36L)
  expect_equal(sort(unique(s$Site)), c("A", "B"))
  # Without `group`, the unit is the factor that holds the others nested,
  # which Site is not: the factors are crossed.
  expect_error(quillotBoot(fit, B = 10),
    "`fit` (class \"lmerMod\") has crossed grouping factors \"Occ:Subject\", \"Subject\", \"Site\": none holds the others nested in it, so name the unit to resample with `group`.",
    fixed = TRUE)
  fit <- suppressMessages(lme4::lmer(Reaction ~ Days + (1 | Subject/Occ), d))
  s0 <- quillot:::boot_replicate_sample(fit, seed = 3, r = 2L)
  s1 <- quillot:::boot_replicate_sample(fit, seed = 3, r = 2L,
    group = "Subject")
  expect_identical(s0, s1)
  # A factor coded within subject (1, 2, ...), nested only through the
  # interaction, keeps its codes; the interaction with the new subjects is
  # distinct per copy.
  d$Half <- ifelse(d$Days < 5, 1L, 2L)
  fit <- suppressMessages(lme4::lmer(Reaction ~ Days + (1 | Subject/Half), d))
  s <- quillot:::boot_replicate_sample(fit, seed = 3, r = 2L)
  expect_equal(sort(unique(s$Half)), 1:2)
  expect_equal(nrow(unique(s[c("Subject", "Half")])), 36L)
})

test_that("strata keep their sizes; a stratum that varies within a unit is refused", {
  fit <- orthodont()
  data <- nlme::getData(fit)
  for (r in 1:3) {
    s <- quillot:::boot_replicate_sample(fit, seed = 11, r = r,
      strata = "Sex")
    expect_equal(length(unique(s$Subject[s$Sex == "Male"])), 16L)
    expect_equal(length(unique(s$Subject[s$Sex == "Female"])), 11L)
    # Within each stratum in turn, in order of first appearance: the males,
    # then the females.
    hand <- with_stream(11, r, function() {
      c(sample.int(16L, 16L, replace = TRUE), sample.int(11L, 11L, replace = TRUE))
    })
    units <- c(unique(as.character(data$Subject[data$Sex == "Male"])),
      unique(as.character(data$Subject[data$Sex == "Female"])))
    expect_equal(unique(sub("\\.[0-9]+$", "", s$Subject)),
      unique(units[c(hand[1:16], 16L + hand[17:27])]))
  }
  expect_error(quillotBoot(fit, B = 10, strata = "age"),
    "`strata` is \"age\", which varies within unit \"M01\" of \"Subject\": a stratum must be constant within each unit.",
    fixed = TRUE)
})

test_that("rows or clusters of a fit without random effects; a groupedData stays one, a tibble or data.table is the same data", {
  fit <- lm(dist ~ speed, cars)
  s <- quillot:::boot_replicate_sample(fit, seed = 5, r = 3L)
  rows <- with_stream(5, 3L, function() sample.int(50L, 50L, replace = TRUE))
  expect_identical(class(s), "data.frame")
  expect_equal(s$dist, cars$dist[rows])
  d <- cars
  d$id <- rep(1:10, each = 5)
  fit <- lm(dist ~ speed, d)
  s <- quillot:::boot_replicate_sample(fit, seed = 5, r = 3L, group = "id")
  units <- with_stream(5, 3L, function() sample.int(10L, 10L, replace = TRUE))
  expect_equal(s$dist, d$dist[unlist(lapply(units, function(u) which(d$id == u)))])
  expect_equal(s$id, rep(1:10, each = 5))
  base <- boot_quiet(quillotBoot(fit, B = 5, seed = 2, group = "id"))
  for (input in list(tibble = function(x) tibble::as_tibble(x),
                     data.table = function(x) data.table::as.data.table(x))) {
    skip_if_not_installed("tibble")
    skip_if_not_installed("data.table")
    other <- boot_quiet(quillotBoot(fit, B = 5, seed = 2, group = "id",
      data = input(d)))
    expect_identical(as.data.frame(other), as.data.frame(base))
  }
})

test_that("a refit that fails on some samples is an \"error\" with its message; the summaries use the rest", {
  # Fails where the sample has no car slower than 5 mph: two of the 50 rows.
  slow_only <- function(formula, data) {
    if (min(data$speed) > 4) stop("no car of 4 mph in this sample")
    fit <- lm(formula, data)
    fit$call <- match.call()
    fit
  }
  fit <- slow_only(dist ~ speed, cars)
  kept <- fit
  bt <- boot_quiet(quillotBoot(fit, B = 20, seed = 4))
  expect_identical(fit, kept)
  status <- as.data.frame(bt, which = "status")
  expect_named(status, c("Replicate", "Status", "Message"))
  expect_identical(status$Replicate, 1:20)
  failed <- vapply(1:20, function(r) {
    min(quillot:::boot_replicate_sample(fit, seed = 4, r = r)$speed) > 4
  }, NA)
  expect_true(any(failed) && !all(failed))
  expect_equal(status$Status, ifelse(failed, "error", "ok"))
  expect_equal(status$Message[failed], rep("no car of 4 mph in this sample",
    sum(failed)))
  reps <- as.data.frame(bt)
  expect_setequal(unique(reps$Replicate), which(!failed))
  msg <- sprintf("%d of the 20 replicates failed and are left out; the bootstrap figures use the other %d. See as.data.frame(bt, which = \"status\") for their messages.",
    sum(failed), sum(!failed))
  expect_warning(tb <- quillotTable(bt), msg, fixed = TRUE)
  # print() and plot() say the counts themselves, without the warning.
  expect_warning(out <- capture.output(print(bt)), NA)
  expect_true(any(grepl(sprintf("%d ok, 0 warning, %d error", sum(!failed),
    sum(failed)), out, fixed = TRUE)))
  grDevices::pdf(NULL)
  expect_warning(plot(bt), NA)
  grDevices::dev.off()
  e <- reps$Estimate[reps$Parameter == "speed"]
  expect_equal(length(e), sum(!failed))
  expect_equal(tb["speed", "SE"], sd(e))
  expect_equal(unname(unlist(tb["speed", c("CI Lower", "CI Upper")])),
    unname(quantile(e, c(0.025, 0.975), type = 7)))
  # Every refit failing: an error that says why.
  never <- function(formula, data) stop("this model never fits again")
  fit$call[[1L]] <- quote(never)
  bt <- boot_quiet(quillotBoot(fit, B = 3, seed = 1))
  expect_equal(as.data.frame(bt, which = "status")$Status, rep("error", 3))
  expect_error(quillotTable(bt),
    "no replicate of the bootstrap has estimates: all 3 refits failed; the first said: this model never fits again.",
    fixed = TRUE)
})

test_that("quillotTable(bt) is the fit's table with the replicates' SD and percentile bounds, transformed", {
  fit <- fit_of("nlme_theoph")
  bt <- boot_quiet(quillotBoot(fit, B = 20, seed = 42))
  reps <- as.data.frame(bt)
  expect_identical(names(reps), c("Replicate", names(quillotTable(fit))))
  expect_type(reps$Replicate, "integer")
  status <- as.data.frame(bt, which = "status")
  used <- status$Replicate[status$Status != "error"]
  own <- quillotTable(fit, transform = exp, level = 0.9)
  tb <- suppressWarnings(quillotTable(bt, transform = exp, level = 0.9))
  expect_identical(names(tb), names(own))
  same <- c("Parameter", "Estimate", "Back-transformed", "BSV(CV%)", "BSV(SD)",
    "Shrink(SD)%", "CI Level")
  expect_identical(tb[same], own[same])
  for (p in row.names(own)) {
    e <- reps$Estimate[reps$Parameter == p & reps$Replicate %in% used]
    f <- if (p == "sigma") identity else exp
    expect_equal(tb[p, "SE"], sd(e))
    expect_equal(tb[p, "%RSE"], 100 * sd(f(e)) / abs(f(unname(own[p, "Estimate"]))))
    expect_equal(c(tb[p, "CI Lower"], tb[p, "CI Upper"]),
      unname(quantile(f(e), c(0.05, 0.95), type = 7)))
  }
  expect_equal(tb[["CI Method"]], rep("bootstrap percentile", 4))
  expect_error(quillotTable(bt, ci = "profile"),
    "`ci` does not apply to a bootstrap: its bounds are the percentiles of its replicates, \"CI Method\" \"bootstrap percentile\".",
    fixed = TRUE)
  labelled <- suppressWarnings(quillotTable(bt, labels = c(lKe = "log Ke")))
  expect_equal(labelled$Parameter[1L], "log Ke")
  # quillotFormat() of the bootstrap, alone and beside the Wald table.
  out <- suppressWarnings(quillotFormat(bt))
  expect_true("Estimate (95% CI, bootstrap percentile)" %in% names(out))
  out <- suppressWarnings(quillotFormat(list(Wald = quillotTable(fit),
    Bootstrap = bt)))
  expect_true(all(c("Wald: Estimate (95% CI, Wald)",
    "Bootstrap: Estimate (95% CI, bootstrap percentile)") %in% names(out)))
  expect_identical(out, suppressWarnings(quillotFormat(list(
    Wald = quillotTable(fit), Bootstrap = quillotTable(bt)))))
})

test_that("quillotRandom(bt) fills lme4's bounds from the replicates", {
  fit <- fit_of("lmer")
  bt <- boot_quiet(quillotBoot(fit, B = 20, seed = 8))
  own <- quillotRandom(fit)
  expect_true(all(is.na(own[["CI Lower"]])))
  reps <- as.data.frame(bt, which = "random")
  expect_identical(names(reps), c("Replicate", names(own)))
  tb <- quillotRandom(bt, level = 0.8)
  expect_identical(tb[c("Group", "Term", "Estimate")], own[c("Group", "Term",
    "Estimate")])
  for (i in seq_len(nrow(own))) {
    e <- reps$Estimate[reps$Group == own$Group[i] & reps$Term == own$Term[i]]
    expect_length(e, 20L)
    expect_equal(tb$SE[i], sd(e))
    expect_equal(tb[["%RSE"]][i], 100 * sd(e) / abs(own$Estimate[i]))
    expect_equal(c(tb[["CI Lower"]][i], tb[["CI Upper"]][i]),
      unname(quantile(e, c(0.1, 0.9), type = 7)))
  }
  expect_equal(tb[["CI Level"]], rep(0.8, 4))
  expect_equal(tb[["CI Method"]], rep("bootstrap percentile", 4))
})

test_that("a singular lme4 refit is a \"warning\" with lme4's message", {
  skip_if_not_installed("lme4")
  set.seed(20)
  d <- data.frame(g = rep(1:8, each = 4), y = rnorm(32))
  d$y <- d$y + rep(rnorm(8, sd = 0.3), each = 4)
  fit <- suppressMessages(lme4::lmer(y ~ 1 + (1 | g), d))
  bt <- boot_quiet(quillotBoot(fit, B = 12, seed = 1))
  status <- as.data.frame(bt, which = "status")
  singular <- vapply(1:12, function(r) {
    s <- quillot:::boot_replicate_sample(fit, seed = 1, r = r)
    lme4::isSingular(suppressMessages(lme4::lmer(y ~ 1 + (1 | g), s)))
  }, NA)
  expect_true(any(singular))
  expect_equal(status$Status == "warning", singular)
  expect_true(all(grepl("boundary (singular) fit", status$Message[singular],
    fixed = TRUE)))
})

test_that("parametric replicates are refits on responses simulated from stream r", {
  cases <- list(
    lm = list(fit = fit_of("lm"), refit = function(fit, y) {
      d <- cars
      d$dist <- y
      stats::coef(lm(dist ~ speed, d))
    }),
    glm = list(fit = fit_of("glm_poisson"), refit = function(fit, y) {
      d <- InsectSprays
      d$count <- y
      stats::coef(glm(count ~ spray, poisson, d))
    })
  )
  for (case in cases) {
    bt <- boot_quiet(quillotBoot(case$fit, B = 3, type = "parametric",
      seed = 9))
    for (r in 1:3) {
      y <- with_stream(9, r, function() simulate(case$fit, nsim = 1)[[1L]])
      hand <- case$refit(case$fit, y)
      expect_equal(replicate_estimates(bt, r)[names(hand)], hand,
        tolerance = 1e-12)
    }
  }
  skip_if_not_installed("lme4")
  fit <- fit_of("lmer")
  kept <- fit
  bt <- boot_quiet(quillotBoot(fit, B = 3, type = "parametric", seed = 9))
  expect_identical(fit, kept)
  expect_equal(fit@theta, kept@theta)
  for (r in 1:3) {
    hand <- with_stream(9, r, function() {
      lme4::fixef(lme4::refit(fit, simulate(fit, nsim = 1)[[1L]]))
    })
    expect_equal(replicate_estimates(bt, r)[names(hand)], hand,
      tolerance = 1e-10)
  }
})

test_that("an lmer fit's new responses are the numbers simulate() draws from the same stream", {
  skip_if_not_installed("lme4")
  # The simulation is set up once per run instead of by each simulate();
  # one term with a correlation, two crossed factors, one factor in two
  # terms, three stream positions each.
  for (name in c("lmer", "lmer_crossed", "lmer_split")) {
    fit <- fit_of(name)
    sim <- quillot:::boot_simulator(fit, NULL, quote(quillotBoot()))
    for (r in c(1, 2, 7)) {
      ours <- with_stream(4, r, function() {
        quillot:::boot_simulate(fit, NULL, sim)$response
      })
      theirs <- with_stream(4, r, function() simulate(fit, nsim = 1)[[1L]])
      expect_identical(ours, theirs, info = paste(name, r))
    }
  }
})

test_that("chunk sizes grow with what a future costs, within a worker's share", {
  # smallest, largest, left, cost of the futures back, seconds per replicate
  cases <- list(
    list(args = list(2, 100, 196, numeric(), NaN), size = 2L),
    # Futures of 0.16 s around refits of 0.02 s: 160 replicates would make
    # the future 5 %; a worker's share is 100.
    list(args = list(2, 100, 196, c(0.16, 0.2, 0.15), 0.02), size = 100L),
    list(args = list(2, 100, 40, c(0.16, 0.2, 0.15), 0.02), size = 40L),
    # A future of a millisecond in the session, refits of minutes: the
    # smallest chunk.
    list(args = list(10, 250, 990, 0.001, 120), size = 10L),
    list(args = list(3, 50, 500, c(1, 1), 1), size = 20L),
    list(args = list(10, 4, 990, 5, 0.01), size = 10L)
  )
  for (case in cases) {
    expect_identical(do.call(quillot:::adaptive_chunk, case$args), case$size,
      info = deparse(case$args))
  }
})

test_that("parametric lme: population predictions, each group's random effect, the residual error", {
  fit <- nlme::lme(distance ~ age, nlme::Orthodont, random = ~ 1 | Subject)
  bt <- boot_quiet(quillotBoot(fit, B = 3, type = "parametric", seed = 6))
  tau <- fit$sigma * sqrt(nlme::pdMatrix(fit$modelStruct$reStruct$Subject)[1L])
  for (r in 1:3) {
    y <- with_stream(6, r, function() {
      b <- rnorm(27L) * tau
      e <- rnorm(108L) * fit$sigma
      fitted(fit, level = 0) + b[as.integer(fit$groups$Subject)] + e
    })
    d <- nlme::Orthodont
    d$distance <- unname(y)
    hand <- nlme::fixef(nlme::lme(distance ~ age, d, random = ~ 1 | Subject))
    expect_equal(replicate_estimates(bt, r)[names(hand)], hand,
      tolerance = 1e-8)
  }
  expect_error(quillotBoot(fit_of("nlme_theoph"), B = 10, type = "parametric"),
    "`type = \"parametric\"` cannot simulate from `fit` (class \"nlme\"/\"lme\"): new responses of an nlme fit are not simulated; use `type = \"case\"`.",
    fixed = TRUE)
  quasi <- glm(count ~ spray, quasipoisson, InsectSprays)
  expect_error(quillotBoot(quasi, B = 10, type = "parametric"),
    "`type = \"parametric\"` cannot simulate from `fit` (class \"glm\"/\"lm\"): its family, quasipoisson, defines no distribution to draw from; use `type = \"case\"`.",
    fixed = TRUE)
  expect_error(quillotBoot(fit_of("gls_ar1_power"), B = 10, type = "parametric"),
    "`type = \"parametric\"` cannot simulate from `fit` (class \"gls\"): new responses of a gls fit are not simulated; use `type = \"case\"`.",
    fixed = TRUE)
})

test_that("the caller's RNG is untouched with a seed; without one a seed is drawn from it", {
  old <- RNGkind()
  on.exit(RNGkind(old[1L], old[2L], old[3L]))
  fit <- fit_of("lm")
  suppressWarnings(RNGkind("Knuth-TAOCP-2002", "Box-Muller", "Rounding"))
  set.seed(3)
  before <- .Random.seed
  kinds <- RNGkind()
  boot_quiet(quillotBoot(fit, B = 3, seed = 1))
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind(), kinds)
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  rm(".Random.seed", envir = globalenv())
  boot_quiet(quillotBoot(fit, B = 3, seed = 1))
  expect_false(exists(".Random.seed", envir = globalenv()))
  expect_identical(RNGkind(), c("Mersenne-Twister", "Inversion", "Rejection"))

  set.seed(1)
  a <- boot_quiet(quillotBoot(fit, B = 4))
  after <- .Random.seed
  set.seed(1)
  b <- boot_quiet(quillotBoot(fit, B = 4))
  set.seed(1)
  expect_equal(a$seed, sample.int(.Machine$integer.max, 1L))
  expect_identical(.Random.seed, after)
  expect_identical(as.data.frame(a), as.data.frame(b))
  expect_output(print(a), sprintf("seed %d", a$seed), fixed = TRUE)
  c <- boot_quiet(quillotBoot(fit, B = 4, seed = a$seed))
  expect_identical(as.data.frame(c), as.data.frame(a))
})

test_that("B = 20 repeats B = 10's replicates; chunk sizes give the same bytes", {
  fit <- fit_of("nls")
  ten <- boot_quiet(quillotBoot(fit, B = 10, seed = 5))
  twenty <- boot_quiet(quillotBoot(fit, B = 20, seed = 5, chunk = 3))
  for (which in c("fixed", "status")) {
    a <- as.data.frame(ten, which = which)
    b <- as.data.frame(twenty, which = which)
    b <- b[b$Replicate <= 10L, ]
    row.names(b) <- NULL
    expect_identical(b, a)
  }
  expect_identical(as.data.frame(twenty, which = "random")[, 1L], integer())
})

test_that("print, as.data.frame and plot of a bootstrap", {
  fit <- fit_of("lm")
  bt <- boot_quiet(quillotBoot(fit, B = 10, seed = 2))
  expect_output(print(bt), "Bootstrap of a \"lm\" fit: case resampling, B = 10, seed 2",
    fixed = TRUE)
  expect_output(print(bt), "Replicates: 10 ok, 0 warning, 0 error", fixed = TRUE)
  expect_output(print(bt), "bootstrap percentile", fixed = TRUE)
  expect_equal(nrow(as.data.frame(bt)), 30L)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(bt), bt)
})

test_that("bad arguments are errors that name them, and nothing is run", {
  fit <- fit_of("lm")
  kept <- fit
  cases <- list(
    list(list(B = 0), "`B` must be one whole number of replicates, at least 1, such as 1000; it is 0."),
    list(list(B = 10.5), "`B` must be one whole number of replicates, at least 1, such as 1000; it is 10.5."),
    list(list(B = c(10, 20)), "`B` must be one whole number of replicates, at least 1, such as 1000; it is c(10, 20)."),
    list(list(B = "100"), "`B` must be one whole number of replicates, at least 1, such as 1000; it is \"100\"."),
    list(list(type = "cases"), "`type` must be \"case\" or \"parametric\"; it is \"cases\"."),
    list(list(group = "Subject"), "`group` is \"Subject\", which is not a column of the data; its columns are \"speed\", \"dist\"."),
    list(list(strata = "speeds"), "`strata` is \"speeds\", which is not a column of the data; its columns are \"speed\", \"dist\"."),
    list(list(group = 1), "`group` must be NULL or the name of one column of the data; it is 1."),
    list(list(type = "parametric", strata = "speed"), "`strata` applies to case resampling; `type = \"parametric\"` keeps the design and draws no units."),
    list(list(store = list()), "`store` must be NULL, to keep the replicates in memory, or a DBI connection, such as DBI::dbConnect(RSQLite::SQLite(), \"boot.sqlite\") returns; it is a list of 0 elements."),
    list(list(store = "boot.sqlite"), "`store` must be NULL, to keep the replicates in memory, or a DBI connection, such as DBI::dbConnect(RSQLite::SQLite(), \"boot.sqlite\") returns; it is a character vector of length 1."),
    list(list(seed = c(1, 2)), "`seed` must be NULL or one number, such as 42; it is c(1, 2)."),
    list(list(seed = "1"), "`seed` must be NULL or one number, such as 42; it is \"1\"."),
    list(list(seed = 1e10), "`seed` must be NULL or one number, such as 42; it is 1e+10."),
    list(list(chunk = 0), "`chunk` must be NULL or one whole number of replicates per chunk, at least 1; it is 0."),
    list(list(chunk = 2.5), "`chunk` must be NULL or one whole number of replicates per chunk, at least 1; it is 2.5."),
    list(list(name = ""), "`name` must be a string of 1 to 56 bytes without control characters, the prefix of the tables <name>_runs, <name>_status, <name>_fixed and <name>_random; it is \"\"."),
    list(list(name = c("a", "b")), "`name` must be a string of 1 to 56 bytes without control characters, the prefix of the tables <name>_runs, <name>_status, <name>_fixed and <name>_random; it is c(\"a\", \"b\").")
  )
  for (case in cases) {
    expect_error(do.call(quillotBoot, c(list(fit), case[[1L]])), case[[2L]],
      fixed = TRUE)
  }
  expect_identical(fit, kept)
  expect_error(quillotBoot(cars),
    "`fit` is a data frame, not a model fit: quillotBoot() refits a model fit, such as lm(), nlme::nlme() or lme4::lmer() return.",
    fixed = TRUE)
  expect_error(quillotBoot(structure(list(coefficients = c(a = 1)), class = "bare")),
    "`fit` (class \"bare\") has no call for update() to run again: quillotBoot() refits it on each sample.",
    fixed = TRUE)
  gone <- cars
  lost <- lm(dist ~ speed, gone)
  rm(gone)
  expect_error(quillotBoot(lost, B = 10),
    "the data of `fit` (class \"lm\") cannot be found: its call has `data = gone`, which gives an error: object 'gone' not found. Pass the data as `data`.",
    fixed = TRUE)
  bt <- boot_quiet(quillotBoot(lost, B = 3, seed = 1, data = cars))
  expect_identical(as.data.frame(bt),
    as.data.frame(boot_quiet(quillotBoot(fit, B = 3, seed = 1))))
  expect_warning(quillotBoot(fit, B = 3, seed = 1),
    "`B` is 3: percentile bounds at 95 % need at least 100 replicates, and about 1000 to be stable.",
    fixed = TRUE)
})

test_that("progress is one progressr step per replicate, signalled as chunks arrive", {
  # progressr signals nothing in a non-interactive session unless enabled.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- numeric()
  boot_quiet(withCallingHandlers(
    quillotBoot(fit_of("lm"), B = 7, seed = 1, chunk = 3),
    progression = function(p) {
      if (identical(p$type, "update")) steps <<- c(steps, p$amount)
    }))
  expect_equal(steps, c(3, 3, 1))
})

test_that("with a DBI store the same call resumes: only the missing replicates are refitted", {
  skip_if_not_installed("RSQLite")
  counter <- new.env()
  counter$n <- 0L
  counted_lm <- function(formula, data) {
    counter$n <- counter$n + 1L
    fit <- lm(formula, data)
    fit$call <- match.call()
    fit
  }
  fit <- counted_lm(dist ~ speed, cars)
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  memory <- boot_quiet(quillotBoot(fit, B = 20, seed = 5))
  counter$n <- 0L
  ten <- boot_quiet(quillotBoot(fit, B = 10, seed = 5, store = con,
    name = "resume"))
  expect_equal(counter$n, 10L)
  twenty <- boot_quiet(quillotBoot(fit, B = 20, seed = 5, store = con,
    name = "resume"))
  expect_equal(counter$n, 20L)
  for (which in c("fixed", "status")) {
    expect_identical(as.data.frame(twenty, which = which),
      as.data.frame(memory, which = which))
  }
  # All stored: read back without refitting, with the stored run's seed.
  again <- boot_quiet(quillotBoot(fit, B = 20, store = con, name = "resume"))
  expect_equal(counter$n, 20L)
  expect_equal(again$seed, 5L)
  expect_identical(quillotTable(again), quillotTable(memory))
  # The object keeps the connection and its run, not the replicates.
  expect_false(any(vapply(unclass(again), is.data.frame, NA)))
})

test_that("a stored run is of one model: a formula or a function of the session that changes is another run", {
  skip_if_not_installed("RSQLite")
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  fm <- dist ~ speed
  fit <- lm(fm, cars)
  boot_quiet(quillotBoot(fit, B = 4, seed = 1, store = con))
  # The same model again resumes its run.
  again <- boot_quiet(quillotBoot(lm(fm, cars), B = 6, seed = 1, store = con))
  expect_identical(as.data.frame(again, which = "status")$Replicate, 1:6)
  differs <- "`store` holds a bootstrap run named \"quillot_boot\" whose settings differ from this call's: the fingerprint of the fit and its data is \""
  # The call's text is the same, lm(formula = fm, data = cars); the model
  # is not, and its replicates do not join the linear one's.
  fm <- dist ~ speed + I(speed^2)
  quadratic <- lm(fm, cars)
  expect_error(boot_quiet(quillotBoot(quadratic, B = 8, seed = 1, store = con)), differs,
    fixed = TRUE)
  bt <- boot_quiet(quillotBoot(quadratic, B = 8, seed = 1, store = con,
    name = "quadratic"))
  expect_equal(as.vector(table(as.data.frame(bt)$Parameter)), rep(8L, 4))
  # A function of the session that the call names, changed.
  my_fit <- function(formula, data) {
    fit <- lm(formula, data)
    fit$call <- match.call()
    fit
  }
  fit <- my_fit(dist ~ speed, cars)
  boot_quiet(quillotBoot(fit, B = 2, seed = 1, store = con, name = "mine"))
  my_fit <- function(formula, data) {
    fit <- lm(formula, data, weights = speed)
    fit$call <- match.call()
    fit
  }
  expect_error(boot_quiet(quillotBoot(fit, B = 2, seed = 1, store = con, name = "mine")),
    "the fingerprint of the fit and its data is", fixed = TRUE)
})

test_that("case resampling refuses a vector of the session with one value per row; as a column it follows the rows", {
  w <- 1 / cars$speed
  fit <- lm(dist ~ speed, cars, weights = w)
  refused <- function(name) paste0("the call of `fit` uses `", name,
    "`, which is not a column of the data but a vector of the session with one value per row of it: the rows that case resampling draws would not carry it. Pass the data with `",
    name, "` as a column in `data`.")
  expect_error(quillotBoot(fit, B = 5, seed = 1), refused("w"), fixed = TRUE)
  z <- cars$speed^2
  expect_error(quillotBoot(lm(dist ~ speed + z, cars), B = 5, seed = 1),
    refused("z"), fixed = TRUE)
  keep <- cars$speed > 5
  expect_error(quillotBoot(lm(dist ~ speed, cars, subset = keep), B = 5,
    seed = 1), refused("keep"), fixed = TRUE)
  d <- cars
  d$w <- w
  bt <- boot_quiet(quillotBoot(fit, B = 4, seed = 1, data = d))
  for (r in 1:4) {
    s <- quillot:::boot_replicate_sample(fit, seed = 1, r = r, data = d)
    hand <- stats::coef(lm(dist ~ speed, s, weights = w))
    expect_equal(replicate_estimates(bt, r)[names(hand)], hand,
      tolerance = 1e-12)
  }
  # Parametric resampling keeps the design, and the vector with it.
  bt <- boot_quiet(quillotBoot(fit, B = 2, seed = 1, type = "parametric"))
  y <- with_stream(1, 2L, function() simulate(fit, nsim = 1)[[1L]])
  hand <- stats::coef(lm(y ~ speed, cars, weights = w))
  expect_equal(unname(replicate_estimates(bt, 2L)[c("(Intercept)", "speed")]),
    unname(hand), tolerance = 1e-12)
})

test_that("a fit made inside a function is refitted with its data and formula from there", {
  make <- function() {
    local_cars <- cars
    model <- dist ~ speed
    lm(model, local_cars)
  }
  fit <- make()
  bt <- boot_quiet(quillotBoot(fit, B = 3, seed = 2))
  expect_identical(as.data.frame(bt, which = "status")$Status, rep("ok", 3))
  expect_identical(as.data.frame(bt),
    as.data.frame(boot_quiet(quillotBoot(fit_of("lm"), B = 3, seed = 2))))
})

test_that("a term that some samples cannot estimate is summarised from the others, with a warning", {
  # Two of the 62 rows have spray F: about 4 % of the samples lack it, and
  # lm() gives no coefficient for a level without rows.
  d <- InsectSprays[1:62, ]
  d$spray <- droplevels(d$spray)
  fit <- lm(count ~ spray, d)
  bt <- boot_quiet(quillotBoot(fit, B = 60, seed = 1))
  reps <- as.data.frame(bt)
  e <- reps$Estimate[reps$Parameter == "sprayF"]
  lacking <- vapply(1:60, function(r) {
    !"F" %in% quillot:::boot_replicate_sample(fit, seed = 1, r = r)$spray
  }, NA)
  expect_true(any(lacking))
  expect_length(e, sum(!lacking))
  expect_warning(tb <- quillotTable(bt), sprintf(
    "%d of the 60 replicates used have no finite estimate of \"sprayF\" (a term that the sample cannot estimate, such as a factor level it lacks); the bootstrap figures of that row use the other %d.",
    sum(lacking), sum(!lacking)), fixed = TRUE)
  expect_equal(tb["sprayF", "SE"], sd(e))
  expect_equal(c(tb["sprayF", "CI Lower"], tb["sprayF", "CI Upper"]),
    unname(quantile(e, c(0.025, 0.975), type = 7)))
  # The rows every replicate estimates say nothing.
  expect_no_warning(quillotTable(boot_quiet(quillotBoot(fit_of("lm"), B = 5,
    seed = 1))))
})

test_that("parametric lme draws random effects and residuals of the fitted variances", {
  # Subject means of y minus the population predictions are b_i plus the
  # mean of 4 residuals: variance tau^2 + sigma^2 / 4. 74 draws of 27
  # subjects, 1998 independent means: (n - 1) s^2 / V is chi-square with
  # 1997 df (mean 1997, SD 63.2), and s within 5 % of sqrt(V) means it in
  # [1802, 2201], 3.1 SDs each side: a wrong variance of the draws (sigma^2
  # for tau^2, or the Cholesky factor transposed) is far outside.
  fit <- nlme::lme(distance ~ age, nlme::Orthodont, random = ~ 1 | Subject)
  data <- nlme::getData(fit)
  sim <- quillot:::boot_simulator(fit, data, quote(f()))
  mu <- stats::fitted(fit, level = 0)
  means <- unlist(lapply(1:74, function(r) {
    with_stream(13, r, function() {
      d <- quillot:::boot_simulate(fit, data, sim)$data
      tapply(d$distance - mu, d$Subject, mean)
    })
  }))
  V <- as.numeric(nlme::getVarCov(fit)) + fit$sigma^2 / 4
  expect_equal(sd(means), sqrt(V), tolerance = 0.05)
  # Intercept and slope: each subject's least-squares line through its
  # y - mu has covariance G + sigma^2 (X'X)^-1; 500 draws of 27 subjects,
  # 13500 lines: an entry's relative SE is at most 1.3 % (the covariance,
  # correlation -0.85), so 5 % is over 3.8 SEs.
  fit <- nlme::lme(distance ~ age, nlme::Orthodont, random = ~ age | Subject)
  sim <- quillot:::boot_simulator(fit, data, quote(f()))
  mu <- stats::fitted(fit, level = 0)
  X <- cbind(1, c(8, 10, 12, 14))
  H <- solve(crossprod(X), t(X))
  lines <- do.call(rbind, lapply(1:500, function(r) {
    with_stream(13, r, function() {
      d <- quillot:::boot_simulate(fit, data, sim)$data
      t(vapply(split(d$distance - mu, d$Subject), function(v) {
        as.vector(H %*% v)
      }, numeric(2)))
    })
  }))
  G <- unclass(nlme::getVarCov(fit))
  attr(G, "group.levels") <- NULL
  target <- G + fit$sigma^2 * solve(crossprod(X))
  expect_equal(unname(stats::cov(lines)), unname(target), tolerance = 0.05)
  # Each subject's rows are in order of age within the groupedData.
  expect_true(all(tapply(data$age, data$Subject, function(a) {
    identical(as.numeric(a), c(8, 10, 12, 14))
  })))
})

test_that("the refit counts each drawn copy as a subject of its own", {
  fit <- orthodont()
  s <- quillot:::boot_replicate_sample(fit, seed = 2, r = 1L)
  expect_true(anyDuplicated(sub("\\.[0-9]+$", "", unique(as.character(s$Subject)))) > 0L)
  refit <- nlme::lme(distance ~ age, s, random = ~ age | Subject)
  expect_equal(nlevels(refit$groups$Subject), 27L)
  skip_if_not_installed("lme4")
  fit <- fit_of("lmer_occ")
  s <- quillot:::boot_replicate_sample(fit, seed = 2, r = 1L)
  refit <- suppressMessages(lme4::lmer(Reaction ~ Days + (1 | Subject/Occ), s))
  expect_equal(unname(lme4::ngrps(refit)[c("Subject", "Occ:Subject")]), c(18, 36))
})

test_that("a gls with a correlation structure in groups resamples those groups", {
  fit <- nlme::gls(follicles ~ sin(2 * pi * Time), nlme::Ovary,
    correlation = nlme::corAR1(form = ~ 1 | Mare))
  data <- nlme::getData(fit)
  s <- quillot:::boot_replicate_sample(fit, seed = 3, r = 2L)
  expect_identical(s, quillot:::boot_replicate_sample(fit, seed = 3, r = 2L,
    group = "Mare"))
  mares <- unique(as.character(data$Mare))
  drawn <- with_stream(3, 2L, function() sample.int(11L, 11L, replace = TRUE))
  rows <- unlist(lapply(mares[drawn], function(m) which(data$Mare == m)))
  expect_equal(s$follicles, data$follicles[rows])
  expect_equal(length(unique(s$Mare)), 11L)
  # Rows drawn across mares made the AR(1) series unrelated rows: Phi's
  # bounds were 0.33 to 0.54 around a fit's 0.75.
  bt <- boot_quiet(quillotBoot(fit, B = 30, seed = 1))
  tb <- suppressWarnings(quillotTable(bt))
  expect_true(tb["Phi", "CI Lower"] < 0.75 && tb["Phi", "CI Upper"] > 0.75)
})

test_that("only the rows the fit used are drawn: its subset and na.action", {
  d <- cars
  d$dist[c(3, 17)] <- NA
  fit <- lm(dist ~ speed, d, subset = speed > 7, na.action = na.exclude)
  used <- which(d$speed > 7 & !is.na(d$dist))
  for (r in 1:3) {
    s <- quillot:::boot_replicate_sample(fit, seed = 8, r = r)
    drawn <- with_stream(8, r, function() {
      sample.int(length(used), length(used), replace = TRUE)
    })
    expect_equal(s$dist, d$dist[used[drawn]])
  }
  skip_if_not_installed("lme4")
  o <- as.data.frame(nlme::Orthodont)
  fit <- lme4::lmer(distance ~ age + (1 | Subject), o, subset = Sex == "Female")
  # Drawn from all 27 subjects, a sample had 3 to 17 girls; now always 11.
  for (r in 1:5) {
    s <- quillot:::boot_replicate_sample(fit, seed = 8, r = r)
    expect_equal(length(unique(s$Subject)), 11L)
    expect_true(all(s$Sex == "Female"))
  }
})

test_that("an outermost grouping factor of few levels warns and names the factor inside", {
  fit <- fit_of("lme_nested")
  msg <- "case resampling draws the 2 levels of \"Sex\", the grouping factor that holds the others nested in it: so few units say little about the estimates' variability. To resample the levels of \"Subject\" instead, give `group = \"Subject\"`."
  expect_warning(s <- quillot:::boot_replicate_sample(fit, seed = 1, r = 1L),
    msg, fixed = TRUE)
  expect_equal(length(unique(s$Sex)), 2L)
  w <- expect_warning(boot_quiet(quillotBoot(fit, B = 2, seed = 1)), msg,
    fixed = TRUE)
  expect_identical(conditionCall(w), quote(quillotBoot(fit, B = 2, seed = 1)))
  expect_no_warning(s <- quillot:::boot_replicate_sample(fit, seed = 1, r = 1L,
    group = "Subject"))
  expect_equal(length(unique(s$Subject)), 27L)
  skip_if_not_installed("lme4")
  o <- as.data.frame(nlme::Orthodont)
  fit <- lme4::lmer(distance ~ age + (1 | Sex/Subject), o)
  expect_warning(quillot:::boot_replicate_sample(fit, seed = 1, r = 1L), msg,
    fixed = TRUE)
  # One factor of few levels is the user's own choice.
  d <- data.frame(g = rep(1:8, each = 4), y = sin(1:32) + rep(cos(1:8), each = 4))
  fit <- suppressMessages(lme4::lmer(y ~ 1 + (1 | g), d))
  expect_no_warning(quillot:::boot_replicate_sample(fit, seed = 1, r = 1L))
})
