# One site: estimate() gives the document `kelvor estimate --format json`
# writes, number for number, and its frames agree with that document.

# (R arguments, command-line options) for the same site and run.
english_cases <- list(
  "dms strings, criterion 2" = list(
    list(id = "TALLOW CREEK", lat = "43:12:30", lon = "-101:05:00", area = 125.5, shape = 2.75, slope = 12.5,
         stations = 30, criterion = 2),
    c("--id", "TALLOW CREEK", "--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5", "--shape", "2.75",
      "--slope", "12.5", "--stations", "30", "--criterion", "2")),
  "decimal degrees from R numbers, defaults" = list(
    list(lat = 42.80278, lon = -99.51806, area = 48.2, shape = 3.1, slope = 21),
    c("--id", "SITE", "--lat", "42.80278", "--lon", "-99.51806", "--area", "48.2", "--shape", "3.1",
      "--slope", "21")),
  "hemisphere letters, criterion 3 without shape and slope" = list(
    list(id = "Ossel", lat = "44 10 13 N", lon = "103 36 45 W", area = 812, criterion = 3, stations = 40),
    c("--id", "Ossel", "--lat", "44 10 13 N", "--lon", "103 36 45 W", "--area", "812", "--criterion", "3",
      "--stations", "40")),
  "area only with shape and slope given" = list(
    list(lat = 44.5, lon = "101.75W", area = 12, shape = 2.1, slope = 40, regressors = "area", stations = 25),
    c("--id", "SITE", "--lat", "44.5", "--lon", "101.75W", "--area", "12", "--shape", "2.1", "--slope", "40",
      "--area-only", "--stations", "25")),
  "stepwise variables, criterion 2" = list(
    list(lat = 43.9, lon = -100.4, area = 300, shape = 2.5, slope = 8, variables = "stepwise", criterion = 2),
    c("--id", "SITE", "--lat", "43.9", "--lon", "-100.4", "--area", "300", "--shape", "2.5", "--slope", "8",
      "--variables", "stepwise", "--criterion", "2")),
  "exclusions" = list(
    list(lat = "43:12:30", lon = "-101:05:00", area = 125.5, shape = 2.75, slope = 12.5, criterion = 2,
         exclude = c(8630100, 8647200)),
    c("--id", "SITE", "--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5", "--shape", "2.75",
      "--slope", "12.5", "--criterion", "2", "--exclude", "8630100,8647200")),
  "stations forced into the pool" = list(
    list(lat = "43:12:30", lon = "-101:05:00", area = 125.5, shape = 2.75, slope = 12.5, include = c(6105900, 6129500)),
    c("--id", "SITE", "--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5", "--shape", "2.75",
      "--slope", "12.5", "--include", "6105900,6129500")),
  "other limit levels, 50 stations" = list(
    list(lat = 45.1, lon = -102.2, area = 75, shape = 2.9, slope = 15, levels = c(95, 80), stations = 50),
    c("--id", "SITE", "--lat", "45.1", "--lon", "-102.2", "--area", "75", "--shape", "2.9", "--slope", "15",
      "--levels", "95,80", "--stations", "50")),
  "at a gage" = list(
    list(gage = 6135400),
    c("--gage", "6135400")),
  "at a gage, covariance weighting, own area" = list(
    list(gage = 6135400, area = 131.2, weighting = "covariance"),
    c("--gage", "6135400", "--area", "131.2", "--weighting", "covariance")),
  "near a gage" = list(
    list(near_gage = 6135400, id = "ASH FORK ABOVE GAGE", lat = "44:38:00", lon = -104.7916667, area = 105,
         shape = 2.5, slope = 12.4),
    c("--near-gage", "6135400", "--id", "ASH FORK ABOVE GAGE", "--lat", "44:38:00", "--lon", "-104.7916667",
      "--area", "105", "--shape", "2.5", "--slope", "12.4")),
  "at a gage, a given regional skew MSE, diagnostics" = list(
    list(gage = 6135400, regional_skew_mse = 0.12, include = 6141300, diagnostics = TRUE),
    c("--gage", "6135400", "--regional-skew-mse", "0.12", "--include", "6141300", "--diagnostics")),
  "near a gage, the area-ratio rule" = list(
    list(near_gage = 6135400, lat = "44:38:00", lon = "-104:47:30", area = 105, transfer_rule = "area-ratio"),
    c("--near-gage", "6135400", "--lat", "44:38:00", "--lon", "-104:47:30", "--area", "105",
      "--transfer-rule", "area-ratio")),
  "near a gage, another weight, station skews alone" = list(
    list(near_gage = 6135400, lat = "44:38:00", lon = "-104:47:30", area = 105, transfer_weight = 0.25,
         regional_skew_mse = Inf),
    c("--near-gage", "6135400", "--lat", "44:38:00", "--lon", "-104:47:30", "--area", "105",
      "--transfer-weight", "0.25", "--regional-skew-mse", "inf"))
)
metric_cases <- list(
  "metric, criterion 2" = list(
    list(id = "Marl Creek", lat = "43 40 0", lon = "102 20 0 W", area = 95, shape = 2.4, slope = 4.1,
         criterion = 2, stations = 20),
    c("--id", "Marl Creek", "--lat", "43 40 0", "--lon", "102 20 0 W", "--area", "95", "--shape", "2.4",
      "--slope", "4.1", "--criterion", "2", "--stations", "20", "--units", "metric")),
  "metric, area only" = list(
    list(lat = 44.2, lon = -103.1, area = 640, regressors = "area"),
    c("--id", "SITE", "--lat", "44.2", "--lon", "-103.1", "--area", "640", "--area-only", "--units", "metric"))
)

run_case <- function(db, case) quietly(do.call(estimate, c(list(db), case[[1L]])))

# jsonlite's view of a JSON text, for comparing two documents as values.
as_values <- function(text) jsonlite::fromJSON(text, simplifyVector = FALSE)

test_that("a dozen sites give the command line's JSON document, number for number", {
  skip_without_cli()
  skip_if_not_installed("jsonlite")
  for (set in list(list(db_english(), english_cases), list(db_metric(), metric_cases))) {
    for (name in names(set[[2L]])) {
      case <- set[[2L]][[name]]
      r <- run_case(set[[1L]], case)
      cli <- cli_json(case[[2L]])
      expect_identical(as_values(r$json), cli, label = name)
      # The frames hold the same doubles as the document.
      est <- vapply(cli$intervals, function(t) t$estimate, 0)
      expect_identical(r$intervals$estimate, est, label = name)
      expect_identical(r$pool$station, vapply(cli$pool, function(p) p$station, 0), label = name)
    }
  }
})

test_that("the frames agree with the document", {
  r <- run_case(db_english(), english_cases[[1L]])
  doc <- r$document
  expect_identical(r$intervals$T, c(2L, 5L, 10L, 25L, 50L, 100L))
  expect_identical(r$intervals$se_percent, vapply(doc$intervals, function(t) t$se_percent, 0))
  expect_identical(r$intervals$upper90, vapply(doc$intervals, function(t) t$limits[[1]]$upper, 0))
  expect_identical(r$intervals$b_area, vapply(doc$intervals, function(t) t$b_area, 0))
  expect_true(all(is.na(r$intervals$b_shape)))
  expect_identical(nrow(r$pool), 30L)
  expect_identical(r$pool$rank, 1:30)
  # Positions of the pool: the database's, west negative.
  st <- stations(db_english())
  at <- match(r$pool$station, st$station)
  expect_equal(r$pool$lat, st$lat[at])
  expect_equal(r$pool$lon, st$lon[at])
  b2 <- r$coefficients[r$coefficients$T == 2L, ]
  expect_identical(b2$variable, c("Constant", "log(A)", "log(SL)"))
  expect_identical(b2$beta[1], r$intervals$constant[1])
})

test_that("print writes the command line's text, as.data.frame its batch rows", {
  skip_without_cli()
  case <- english_cases[[1L]]
  r <- run_case(db_english(), case)
  expect_identical(capture.output(print(r)), run_cli(c("estimate", case[[2L]])))
  cli_rows <- read.csv(text = run_cli(c("estimate", case[[2L]], "--format", "csv")), colClasses = "character",
                       check.names = FALSE)
  expect_identical(as_csv_text(as.data.frame(r))[names(cli_rows)], cli_rows)
})

test_that("estimate_at_gage and transfer_from_gage are estimate() at and near a gage", {
  db <- db_english()
  a <- quietly(estimate_at_gage(db, 6135400))
  b <- quietly(estimate(db, gage = 6135400))
  expect_identical(a$json, b$json)
  expect_true(all(c("at_site", "regional", "weighted") %in% names(a$intervals)))
  t1 <- quietly(transfer_from_gage(db, 6135400, "44:38:00", -104.7916667, 105, shape = 2.5, slope = 12.4))
  t2 <- quietly(estimate(db, "44:38:00", -104.7916667, 105, shape = 2.5, slope = 12.4, near_gage = 6135400))
  expect_identical(t1$json, t2$json)
  expect_false(anyNA(t1$intervals$transferred))
})

test_that("summary gives the table and plot draws the curve with its limits and the pool", {
  r <- run_case(db_english(), english_cases[[1L]])
  s <- summary(r)
  expect_identical(s$table$estimate, r$intervals$estimate)
  expect_true(all(c("lower90", "upper90", "lower50", "upper50") %in% names(s$table)))
  expect_output(print(s), "discharges in ft3/s")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off(), add = TRUE)
  plot(r)
  # The y axis (log10) spans the 90 % limits, the x axis the six T.
  usr <- graphics::par("usr")
  expect_lte(usr[3], log10(min(r$intervals$lower90)))
  expect_gte(usr[4], log10(max(r$intervals$upper90)))
  expect_lte(usr[1], stats::qnorm(0.5))
  expect_gte(usr[2], stats::qnorm(0.99))
  plot(r, which = "pool")
  usr <- graphics::par("usr")
  expect_true(all(r$pool$lon >= usr[1] & r$pool$lon <= usr[2]))
  expect_true(all(r$pool$lat >= usr[3] & r$pool$lat <= usr[4]))
  expect_true(r$site$lon >= usr[1] && r$site$lon <= usr[2])
})
