# Many sites: batch() gives the rows `kelvor batch` writes, cell for cell, a
# bad row stays a row with its error and code, and threads change nothing.

sites_file <- function() system.file("extdata", "sites.csv", package = "kelvor", mustWork = TRUE)

# The example sites and rows that cannot be estimated: a latitude out of
# range, an area below zero, a shape without a slope, a pool too small, a
# gage the database does not hold.
bad_rows <- data.frame(
  id = c("bad lat", "bad area", "shape alone", "small pool", "unknown gage"),
  lat = c("95", "43.2", "43.2", "43.2", ""), lon = c("-101", "-101.1", "-101.1", "-101.1", ""),
  area = c("10", "-3", "10", "10", ""), shape = c("", "", "2.5", "", ""), slope = "",
  units = "", stations = c("", "", "", "10", ""), criterion = "", area_only = "",
  gage = c("", "", "", "", "1234567"), include = "", stringsAsFactors = FALSE)

all_sites <- function() {
  s <- read.csv(sites_file(), colClasses = "character")
  s$gage <- ""
  s$gage[2] <- "6135400"
  s$include <- ""
  s$include[1] <- "6105900;6129500"
  rbind(s, bad_rows)
}

test_that("the example sites and bad rows give kelvor batch's CSV cell for cell", {
  skip_without_cli()
  sites <- all_sites()
  file <- tempfile(fileext = ".csv")
  write.csv(sites, file, row.names = FALSE)
  out_file <- tempfile(fileext = ".csv")
  run_cli(c("batch", file, "-o", out_file), status = 1L)  # 1: some rows failed
  cli <- read.csv(out_file, colClasses = "character", check.names = FALSE)
  r <- quietly(batch(db_english(), sites, threads = 2))
  expect_identical(names(r), c(names(cli), "error_code"))
  mine <- as_csv_text(r)[names(cli)]
  # The command line names the file's line, the package the table's row.
  line_to_row <- function(e) {
    m <- regmatches(e, regexec("^[^,]*, line ([0-9]+)", e))
    vapply(seq_along(e), function(i) {
      if (length(m[[i]]) < 2L) return(e[i])
      sub(m[[i]][1L], paste0("row ", as.integer(m[[i]][2L]) - 1L), e[i], fixed = TRUE)
    }, "")
  }
  cli$error <- line_to_row(cli$error)
  expect_identical(mine, cli)
  expect_identical(sum(cli$estimate != ""), 30L)
})

test_that("a bad row stays one row with its error and the engine's code", {
  r <- quietly(batch(db_english(), all_sites(), threads = 2))
  bad <- r[r$error != "", ]
  expect_identical(bad$id, bad_rows$id)
  expect_identical(bad$error_code, c("position", "options", "options", "options", "options"))
  expect_match(bad$error[1], "^row 6, column \"lat\"")
  expect_true(all(is.na(bad$estimate)))
  expect_true(all(r$error_code[r$error == ""] == ""))
  expect_warning(batch(db_english(), all_sites(), threads = 2), class = "kelvor_batch_warning")
})

test_that("R values go in as the command line reads their text", {
  db <- db_english()
  typed <- data.frame(id = c("a", "b"), lat = c(43.2083, 44.1702), lon = c(-101.0833, -103.6125),
                      area = c(125.5, 812), shape = c(2.75, NA), slope = c(12.5, NA),
                      stations = c(30L, 40L), criterion = c(2, 3), area_only = c(FALSE, NA))
  text <- data.frame(id = c("a", "b"), lat = c("43.2083", "44.1702"), lon = c("-101.0833", "-103.6125"),
                     area = c("125.5", "812"), shape = c("2.75", ""), slope = c("12.5", ""),
                     stations = c("30", "40"), criterion = c("2", "3"), area_only = c("no", ""))
  expect_identical(batch(db, typed, threads = 1), batch(db, text, threads = 1))
  # Column names in any case; without an id column the row names are the ids.
  upper <- typed
  names(upper) <- toupper(names(upper))
  upper$ID <- NULL
  row.names(upper) <- c("first", "second")
  expect_identical(unique(batch(db, upper, threads = 1)$id), c("first", "second"))
  # Options of the call apply where a row says nothing.
  r <- batch(db, text[, c("id", "lat", "lon", "area")], stations = 25, criterion = 3, levels = 80)
  expect_identical(unique(r$n_stations), 25L)
  expect_identical(unique(r$criterion), 3L)
  expect_true(all(c("lower80", "upper80") %in% names(r)))
})

test_that("threads change nothing, and every core is the default", {
  db <- db_english()
  set.seed(7)
  n <- 60
  sites <- data.frame(id = sprintf("s%02d", seq_len(n)), lat = runif(n, 42, 45.5), lon = -runif(n, 97, 104),
                      area = exp(runif(n, log(5), log(2000))), shape = runif(n, 1.5, 4), slope = runif(n, 3, 60))
  one <- quietly(batch(db, sites, threads = 1))
  expect_identical(quietly(batch(db, sites, threads = 4)), one)
  expect_identical(quietly(batch(db, sites)), one)
  # Each row is what estimate() gives for the site alone.
  k <- 17
  alone <- quietly(estimate(db, sites$lat[k], sites$lon[k], sites$area[k], shape = sites$shape[k],
                            slope = sites$slope[k], id = sites$id[k]))
  rows <- one[one$id == sites$id[k], ]
  row.names(rows) <- NULL
  expect_identical(rows$error_code, rep("", 6))
  expect_identical(rows[names(rows) != "error_code"], as.data.frame(alone))
  expect_error(batch(db, sites, threads = 0), class = "kelvor_options_error")
})
