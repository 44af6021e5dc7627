# Failures are conditions whose classes carry the engine's code; warnings
# carry theirs; the messages are the command line's.

test_that("each refusal raises the class of its code", {
  db <- db_english()
  cases <- list(
    list(quote(estimate(db, 95, -101, 10)), "position", "lat: latitude \"95\" is not within"),
    list(quote(estimate(db, 43.2, 101.1, 10)), "position", "east"),
    list(quote(estimate(db, 10, -101, 10)), "position", "extent"),
    list(quote(estimate(db, 43.2, -101.1, -5)), "options", "area"),
    list(quote(estimate(db, 43.2, -101.1, 1e7)), "site", "area"),
    list(quote(estimate(db, 43.2, -101.1, 10, shape = 2.5)), "options", "slope"),
    list(quote(estimate(db, 43.2, -101.1, 10, stations = 10)), "options", "20"),
    list(quote(estimate(db, 43.2, -101.1, 10, criterion = 4)), "options", "criterion"),
    list(quote(estimate(db, 43.2, -101.1, 10, variables = "some")), "options", "variables"),
    list(quote(estimate(db, 43.2, -101.1, 10, regressors = "slope")), "options", "regressors"),
    list(quote(estimate(db, 43.2, -101.1, 10, exclude = 1234567)), "selection", "1234567"),
    list(quote(estimate(db, 43.2, -101.1, 10, include = 1234567)), "selection", "1234567"),
    list(quote(estimate(db, 43.2, -101.1, "ten")), "options", "ten"),
    list(quote(estimate(db, gage = 1234567)), "options", "1234567"),
    list(quote(load_database(units = "imperial")), "units", "imperial"),
    list(quote(load_database(tempdir())), "data", "mv664.dat")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1L]]), error = function(e) e)
    label <- deparse(case[[1L]])
    expect_s3_class(e, paste0("kelvor_", case[[2L]], "_error"))
    expect_identical(class(e)[-1L][seq_len(3)], c("kelvor_error", "error", "condition"), label = label)
    expect_identical(e$code, case[[2L]], label = label)
    expect_match(conditionMessage(e), case[[3L]], fixed = TRUE, label = label)
    expect_true(nzchar(e$stage), label = label)
  }
})

test_that("a refusal's message is the command line's", {
  skip_without_cli()
  db <- db_english()
  e <- tryCatch(estimate(db, 43.2, -101.1, -5), error = function(e) e)
  err <- suppressWarnings(system2(kelvor_bin(), c("estimate", "--data", shQuote(data_dir()), "--no-cache",
                                                  "--lat", "43.2", "--lon", "-101.1", "--area", "-5"),
                                  stdout = FALSE, stderr = TRUE))
  expect_true(any(grepl(conditionMessage(e), err, fixed = TRUE)))
})

test_that("a damaged database is a data error naming the file", {
  dir <- tempfile("kelvor-db")
  dir.create(dir)
  file.copy(file.path(data_dir(), c("mv664.dat", "rec664.txt")), dir)
  lines <- readLines(file.path(data_dir(), "mv664.dat"))
  lines[6] <- sub("^( *[0-9]+)", "\\1x", lines[6])
  writeLines(lines, file.path(dir, "mv664.dat"))
  e <- tryCatch(load_database(dir), error = function(e) e)
  expect_s3_class(e, "kelvor_data_error")
  expect_identical(e$stage, "mv664.dat")
})

# The value of `expr` and the kelvor warnings it signalled, muffled.
with_warnings <- function(expr) {
  ws <- list()
  value <- withCallingHandlers(expr, kelvor_warning = function(w) {
    ws[[length(ws) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = ws, codes = vapply(ws, function(w) w$code, ""))
}

test_that("warnings carry their codes and are kept in the result", {
  db <- db_english()
  st <- stations(db)
  # Just outside the stations' extent (north).
  got <- with_warnings(estimate(db, max(st$lat) + 0.8, -101, 50))
  r <- got$value
  expect_true("outside_extent" %in% got$codes)
  expect_s3_class(got$warnings[[match("outside_extent", got$codes)]], "kelvor_outside_extent_warning")
  expect_identical(r$warnings$code, got$codes)
  expect_identical(r$warnings$message, vapply(got$warnings, conditionMessage, ""))
  expect_identical(r$warnings$message, unlist(r$document$warnings))
  # A drainage area above the database's largest: outside the range, and
  # outside the pool's data for every T, with the percent-error hint.
  got <- with_warnings(estimate(db, 43.2, -101.1, max(st$area_sqmi) * 3))
  expect_identical(got$codes[1], "outside_range")
  expect_identical(sum(got$codes == "outside_range"), 7L)
  expect_identical(got$codes[length(got$codes)], "hint")
  expect_s3_class(got$warnings[[length(got$codes)]], "kelvor_hint_warning")
})

test_that("a data folder whose files are not regular files, or are cut, is refused without hanging", {
  skip_on_os("windows")
  make_folder <- function() {
    dir <- tempfile("kelvor-db")
    dir.create(dir)
    file.copy(file.path(data_dir(), c("mv664.dat", "rec664.txt")), dir)
    dir
  }
  cases <- list(
    "station file a FIFO" = function(dir) {
      unlink(file.path(dir, "mv664.dat"))
      system2("mkfifo", file.path(dir, "mv664.dat"))
    },
    "matrix a FIFO" = function(dir) {
      unlink(file.path(dir, "rec664.txt"))
      system2("mkfifo", file.path(dir, "rec664.txt"))
    },
    "station file a folder" = function(dir) {
      unlink(file.path(dir, "mv664.dat"))
      dir.create(file.path(dir, "mv664.dat"))
    },
    "matrix missing" = function(dir) unlink(file.path(dir, "rec664.txt")),
    "matrix cut in half" = function(dir) {
      m <- readLines(file.path(dir, "rec664.txt"))
      writeLines(m[seq_len(length(m) %/% 2)], file.path(dir, "rec664.txt"))
    }
  )
  for (name in names(cases)) {
    dir <- make_folder()
    cases[[name]](dir)
    e <- tryCatch(load_database(dir), error = function(e) e)
    expect_s3_class(e, "kelvor_data_error")
    expect_true(nzchar(conditionMessage(e)), label = name)
  }
})

test_that("a database restored from a saved session asks to be loaded again", {
  db <- unserialize(serialize(db_english(), NULL))
  expect_error(estimate(db, 43.2, -101.1, 10), class = "kelvor_data_error")
  expect_error(batch(db, data.frame(id = "a", lat = 43.2, lon = -101.1, area = 10)), class = "kelvor_data_error")
})
