# The final equations refitted by an independent package: metafor's rma.mv
# with the engine's sampling covariance V as the known covariance of the
# stations' errors and the model-error variance held at the engine's gamma2
# (a random effect per station, sigma2 fixed). The engine solves the same GLS
# problem in 32-bit arithmetic (unit roundoff 6e-8) through normal equations
# whose condition numbers reach 1e2 to 1e3 (an intercept beside log10 areas
# near 2), which leaves relative errors of a few 1e-6 to 1e-5. The largest
# differences seen on these sites are 4e-5 of the constant's standard error
# for a coefficient, 5e-6 in the log10 prediction and 2e-6 relative in the
# variances; the tolerances below are about five times those. A wrong piece
# (gamma2 counted twice on the diagonal, a column of another variable) moves
# them by percents.

test_that("metafor's rma.mv gives the engine's coefficients and prediction variances", {
  skip_if_not_installed("metafor")
  db <- db_english()
  sites <- list(
    list(lat = "43:12:30", lon = -101.0833, area = 125.5, shape = 2.75, slope = 12.5, criterion = 2,
         variables = "stepwise"),
    list(lat = 42.80278, lon = -99.51806, area = 48.2, shape = 3.1, slope = 21, stations = 25),
    list(lat = 44.1702, lon = -103.6125, area = 812, criterion = 3, stations = 40)
  )
  n_vars <- integer()
  for (site in sites) {
    r <- quietly(do.call(estimate, c(list(db), site)))
    for (k in seq_along(r$problems)) {
      p <- r$problems[[k]]
      label <- paste0("area ", site$area, ", T ", p$T)
      n <- length(p$y)
      data <- data.frame(y = p$y, station = factor(seq_len(n)))
      mods <- p$X[, -1L, drop = FALSE]
      fit <- metafor::rma.mv(yi = y, V = p$V, mods = mods, random = ~ 1 | station, sigma2 = p$gamma2,
                             data = data, method = "REML")
      expect_lt(max(abs(unname(stats::coef(fit)) - p$beta)), 2e-4 * p$std_error[1], label = label)
      expect_lt(max(abs(sqrt(diag(stats::vcov(fit))) / p$std_error - 1)), 1e-5, label = label)
      pred <- stats::predict(fit, newmods = matrix(p$x_site[-1L], nrow = 1L))
      expect_lt(abs(pred$pred - p$log_estimate), 2.5e-5, label = label)
      expect_lt(abs(pred$se^2 / p$var_sampling - 1), 1e-5, label = label)
      # The prediction interval's variance: se^2 + sigma2, the engine's var_prediction.
      expect_lt(abs((pred$se^2 + fit$sigma2) / p$var_prediction - 1), 1e-5, label = label)
      n_vars <- c(n_vars, ncol(p$X))
    }
  }
  # Equations with one, two and three variables were refitted.
  expect_true(all(c(2L, 3L) %in% n_vars))
})
