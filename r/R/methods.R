# print, summary, as.data.frame and plot of estimates and cross-validations.

print.kelvor_estimate <- function(x, ...) {
  cat(x$text)
  invisible(x)
}

summary.kelvor_estimate <- function(object, ...) {
  t <- object$intervals
  limits <- grep("^(lower|upper)[0-9.]+$", names(t), value = TRUE)
  keep <- c("T", "estimate", "se_percent", limits, "gamma2", "constant", "b_area", "b_slope", "b_shape")
  gaged <- intersect(c("at_site", "regional", "weighted", "weight_at_site", "transferred"), names(t))
  table <- t[, c(keep, gaged), drop = FALSE]
  structure(list(id = object$id, units = object$units, table = table,
                 n_stations = nrow(object$pool), criterion = object$options$criterion,
                 warnings = object$warnings$message),
            class = "summary.kelvor_estimate")
}

print.summary.kelvor_estimate <- function(x, digits = 6, ...) {
  cat("Site ", x$id, ": ", x$n_stations, " stations by criterion ", x$criterion,
      ", discharges in ", .flow_unit(x$units), "\n", sep = "")
  print(x$table, digits = digits, row.names = FALSE)
  if (length(x$warnings)) cat(paste0("warning: ", x$warnings, "\n"), sep = "")
  invisible(x)
}

as.data.frame.kelvor_estimate <- function(x, row.names = NULL, optional = FALSE, ...) {
  rows <- x$rows
  if (!is.null(row.names)) row.names(rows) <- row.names
  rows
}

.flow_unit <- function(units) if (identical(units, "metric")) "m3/s" else "ft3/s"

# The frequency curve: the estimates against the recurrence interval on a
# normal-probability scale of exceedance, with the prediction limits.
plot.kelvor_estimate <- function(x, which = c("curve", "pool"), ...) {
  which <- match.arg(which)
  if (which == "pool") return(invisible(.plot_pool(x, ...)))
  t <- x$intervals
  z <- stats::qnorm(1 - 1 / t$T)
  lower <- grep("^lower[0-9.]+$", names(t), value = TRUE)
  upper <- sub("^lower", "upper", lower)
  ylim <- range(c(t$estimate, unlist(t[lower]), unlist(t[upper])), na.rm = TRUE)
  graphics::plot(z, t$estimate, log = "y", type = "b", pch = 19, ylim = ylim, xaxt = "n",
                 xlab = "Recurrence interval (years)",
                 ylab = paste0("Peak discharge (", .flow_unit(x$units), ")"),
                 main = paste0("Flood-frequency curve: ", x$id), ...)
  graphics::axis(1, at = z, labels = t$T)
  ltys <- seq_along(lower) + 1L
  for (k in seq_along(lower)) {
    graphics::lines(z, t[[lower[k]]], lty = ltys[k])
    graphics::lines(z, t[[upper[k]]], lty = ltys[k])
  }
  graphics::legend("topleft", bty = "n", lty = c(1L, ltys), pch = c(19, rep(NA, length(lower))),
                   legend = c("estimate", paste0(sub("^lower", "", lower), " % prediction limits")))
  invisible(x)
}

.plot_pool <- function(x, ...) {
  p <- x$pool
  site_lon <- x$site$lon
  site_lat <- x$site$lat
  graphics::plot(p$lon, p$lat, pch = 21, bg = "grey80",
                 xlim = range(c(p$lon, site_lon)), ylim = range(c(p$lat, site_lat)),
                 xlab = "Longitude (degrees, west negative)", ylab = "Latitude (degrees)",
                 main = paste0("Pool of ", nrow(p), " stations: ", x$id), asp = 1 / cos(site_lat * pi / 180), ...)
  graphics::text(p$lon, p$lat, labels = p$rank, pos = 3, cex = 0.6)
  graphics::points(site_lon, site_lat, pch = 17, cex = 1.6, col = "red")
  graphics::legend("topleft", bty = "n", pch = c(17, 21), col = c("red", "black"), pt.bg = c(NA, "grey80"),
                   legend = c("site", "pool station (rank)"))
  x
}

print.kelvor_cv <- function(x, ...) {
  s <- x$summary
  pooled <- s[s$T == 0, c("criterion", "stations", "regressors", "variables", "rmse_log", "bias_log",
                          "within_noise", "recommended"), drop = FALSE]
  cat("Leave-one-out validation over ", x$n_stations, " stations (", x$n_skipped,
      " station-configurations skipped); the six intervals pooled:\n", sep = "")
  print(pooled, row.names = FALSE, digits = 5)
  invisible(x)
}

summary.kelvor_cv <- function(object, ...) object$summary

as.data.frame.kelvor_cv <- function(x, row.names = NULL, optional = FALSE, ...) x$summary

# RMSE (log10 units, the six intervals pooled) against the pool size, one
# line per criterion, regressor set and variables choice.
plot.kelvor_cv <- function(x, T = 0, ...) {
  s <- x$summary[x$summary$T == T, , drop = FALSE]
  groups <- unique(s[c("criterion", "regressors", "variables")])
  graphics::plot(range(s$stations), range(s$rmse_log, na.rm = TRUE), type = "n",
                 xlab = "Pool size (stations)", ylab = "RMSE (log10 units)",
                 main = if (T == 0) "Leave-one-out RMSE, all intervals" else paste0("Leave-one-out RMSE, T = ", T),
                 ...)
  for (g in seq_len(nrow(groups))) {
    r <- s[s$criterion == groups$criterion[g] & s$regressors == groups$regressors[g] &
             s$variables == groups$variables[g], , drop = FALSE]
    r <- r[order(r$stations), ]
    graphics::lines(r$stations, r$rmse_log, type = "b", col = g, pch = g)
  }
  graphics::legend("topright", bty = "n", col = seq_len(nrow(groups)), pch = seq_len(nrow(groups)), lty = 1,
                   legend = paste0("criterion ", groups$criterion, ", ", groups$regressors, ", ",
                                   groups$variables))
  invisible(x)
}

# The transfer near a gage validated on pairs: the summary per T and the verdict.
print.kelvor_pairs <- function(x, ...) {
  cat("Transfer near a gage against the regional estimate on ", length(unique(x$rows$held)),
      " held stations; log10 RMSE against the at-site values (T 0: the six intervals pooled):\n", sep = "")
  print(x$summary[c("T", "n", "rmse_transfer_log", "rmse_regional_log", "difference", "se_difference")],
        row.names = FALSE, digits = 4)
  cat(x$verdict, "\n", sep = "")
  invisible(x)
}

summary.kelvor_pairs <- function(object, ...) object$summary

as.data.frame.kelvor_pairs <- function(x, row.names = NULL, optional = FALSE, ...) x$rows
