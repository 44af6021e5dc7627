# The pool a reviewer inspects and the transfer's validation: diagnostics as
# a data frame, pairs in estimate(), batch() and cv(), and without(), each
# against the command line.

# Stations of the bundled data close together and alike in size, so that the
# transfer applies between them.
near_pairs <- data.frame(upstream = c(11510200, 7134200, 10528000, 6135400),
                         downstream = c(11598100, 7139900, 10549400, 6223900))
up_site <- list(lat = "44:38:00", lon = "-104:47:30", area = 105)
up_args <- c("--lat", "44:38:00", "--lon", "-104:47:30", "--area", "105")

pairs_file <- function() {
  path <- tempfile(fileext = ".csv")
  utils::write.csv(near_pairs, path, row.names = FALSE, quote = FALSE)
  path
}

test_that("diagnostics come back as the command line's CSV, cell for cell", {
  skip_without_cli()
  file <- tempfile(fileext = ".csv")
  run_cli(c("estimate", "--gage", "6135400", "--include", "6141300", "--diagnostics", file))
  r <- quietly(estimate(db_english(), gage = 6135400, include = 6141300, diagnostics = TRUE))
  cli <- read.csv(file, colClasses = "character", check.names = FALSE)
  expect_identical(as_csv_text(r$diagnostics), cli)
  expect_type(r$diagnostics$influential, "logical")
  expect_identical(nrow(r$diagnostics), 6L * 30L)
  expect_identical(r$diagnostics$station[1L], 6141300)  # forced in, ranked first
  expect_null(quietly(estimate(db_english(), gage = 6135400))$diagnostics)
})

test_that("pairs give the command line's verdicts in estimate(), batch() and cv()", {
  skip_without_cli()
  skip_if_not_installed("jsonlite")
  path <- pairs_file()
  db <- db_english()
  # estimate: the same verdict from a file or a data frame.
  cli <- cli_json(c("--near-gage", "6135400", up_args, "--transfer-weight", "0.3", "--pairs", path))
  for (p in list(path, near_pairs)) {
    r <- quietly(do.call(estimate, c(list(db), up_site, near_gage = 6135400, transfer_weight = 0.3, pairs = list(p))))
    expect_identical(r$pairs, cli$near_gage$pairs)
    expect_identical(jsonlite::fromJSON(r$json, simplifyVector = FALSE), cli)
  }
  # batch: one verdict per set of options the near-gage rows ask for.
  sites <- data.frame(id = c("at", "UP", "UP25"), gage = c(6135400, NA, NA), near_gage = c(NA, 6135400, 6135400),
                      lat = c(NA, "44:38:00", "44:38:00"), lon = c(NA, "-104:47:30", "-104:47:30"),
                      area = c(NA, 105, 105), stations = c(NA, NA, 25))
  sites_file <- tempfile(fileext = ".csv")
  utils::write.csv(sites, sites_file, row.names = FALSE, na = "")
  err <- tempfile()
  system2(kelvor_bin(), c("batch", sites_file, "--data", shQuote(data_dir()), "--no-cache", "--pairs", path,
                          "-o", tempfile()), stderr = err)
  b <- quietly(batch(db, sites, threads = 2, pairs = near_pairs))
  expect_identical(attr(b, "pairs"), sub("^kelvor: near-gage rows: ", "", readLines(err)))
  expect_length(attr(b, "pairs"), 2L)
  expect_null(attr(quietly(batch(db, sites, threads = 2)), "pairs"))
  # cv: the pairs validation's files.
  summary_file <- tempfile(fileext = ".csv")
  rows_file <- tempfile(fileext = ".csv")
  run_cli(c("cv", "--pairs", path, "--stations", "25", "--regional-skew-mse", "0.2", "--threads", "2",
            "--transfer-rule", "area-ratio", "-o", summary_file, "--residuals", rows_file))
  v <- quietly(cv(db, pairs = path, stations = 25, regional_skew_mse = 0.2, threads = 2,
                  transfer_rule = "area-ratio"))
  expect_s3_class(v, "kelvor_pairs")
  s <- as_csv_text(v$summary)
  s$T[s$T == "0"] <- "all"
  expect_identical(s, read.csv(summary_file, colClasses = "character", check.names = FALSE))
  expect_identical(as_csv_text(v$rows), read.csv(rows_file, colClasses = "character", check.names = FALSE))
  expect_match(v$verdict, "^pairs: ")
  expect_output(print(v), "the six intervals pooled")
})

test_that("without() is the estimate without the stations, in both unit systems", {
  db <- db_english()
  gone <- quietly(estimate(db, 44.1, -103.25, 310))$pool$station[1:2]
  w <- without(db, c(gone, 1234567))  # a station it does not hold is ignored
  expect_identical(length(w), length(db) - 2L)
  expect_false(any(gone %in% stations(w)$station))
  a <- quietly(estimate(w, 44.1, -103.25, 310))
  b <- quietly(estimate(db, 44.1, -103.25, 310, exclude = gone))
  expect_identical(a$intervals, b$intervals)
  expect_false(any(gone %in% a$pool$station))
  # At a gage the skew's MSE derived from the database is that of the
  # stations left; given, the estimates agree.
  a <- quietly(estimate(w, gage = 6135400, regional_skew_mse = 0.3))
  b <- quietly(estimate(db, gage = 6135400, regional_skew_mse = 0.3, exclude = gone))
  expect_identical(a$intervals, b$intervals)
  # A metric row is served from the other unit system's data, without them too.
  sites <- data.frame(id = c("e", "m"), lat = 44.1, lon = -103.25, area = c(310, 803), units = c("english", "metric"))
  expect_identical(quietly(batch(w, sites, threads = 1)), quietly(batch(db, sites, threads = 1, exclude = gone)))
  expect_false(identical(quietly(batch(w, sites, threads = 1)), quietly(batch(db, sites, threads = 1))))
})

test_that("the new options' refusals are classed conditions with the engine's code", {
  db <- db_english()
  site <- list(db, lat = 44.1, lon = -103.25, area = 310)
  cases <- list(
    list(list(include = 1234567), "kelvor_selection_error", "1234567"),
    list(list(include = 6141300, exclude = 6141300), "kelvor_selection_error", "both included and excluded"),
    list(list(transfer_rule = "nearest"), "kelvor_options_error", "transfer_rule"),
    list(list(near_gage = 6135400, transfer_weight = 1.5), "kelvor_options_error", "transfer_weight"),
    list(list(gage = 6135400, regional_skew_mse = -1), "kelvor_options_error", "regional_skew_mse"),
    list(list(regional_skew_mse = "big"), "kelvor_options_error", "regional_skew_mse"),
    list(list(diagnostics = "yes"), "kelvor_options_error", "diagnostics"),
    list(list(pairs = near_pairs), "kelvor_options_error", "only with near_gage"),
    list(list(near_gage = 6135400, pairs = data.frame(upstream = 6105900, downstream = 1234567)),
         "kelvor_options_error", "line 2.*1234567 is not in the database")
  )
  for (k in cases) {
    args <- c(site, k[[1L]])
    if (!is.null(args$gage)) args[c("lat", "lon", "area")] <- NULL
    e <- tryCatch(quietly(do.call(estimate, args)), kelvor_error = function(e) e)
    expect_s3_class(e, k[[2L]])
    expect_match(conditionMessage(e), k[[3L]])
  }
  e <- tryCatch(batch(db, data.frame(id = "a", lat = 44, lon = -101, area = 50), pairs = near_pairs),
                kelvor_error = function(e) e)
  expect_s3_class(e, "kelvor_options_error")
  e <- tryCatch(cv(db, pairs = near_pairs, stations = c(20, 30)), kelvor_error = function(e) e)
  expect_s3_class(e, "kelvor_options_error")
  e <- tryCatch(cv(db, criteria = 1, stations = 30, transfer_rule = "area-ratio"), kelvor_error = function(e) e)
  expect_s3_class(e, "kelvor_options_error")
  expect_match(conditionMessage(e), "only with pairs")
})
