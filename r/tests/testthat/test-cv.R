# Leave-one-out validation: cv() gives the summary and residual files of
# `kelvor cv` cell for cell, and plots RMSE against the pool size.

grid <- list(criteria = c(1, 3), stations = c(20, 30), regressors = "area", variables = "same")

test_that("cv() gives kelvor cv's summary and residual CSV cell for cell", {
  skip_without_cli()
  summary_file <- tempfile(fileext = ".csv")
  residual_file <- tempfile(fileext = ".csv")
  run_cli(c("cv", "--criteria", "1,3", "--stations", "20,30", "--regressors", "area", "--variables", "same",
            "--threads", "2", "-o", summary_file, "--residuals", residual_file))
  v <- quietly(do.call(cv, c(list(db_english()), grid, threads = 2)))
  cli_s <- read.csv(summary_file, colClasses = "character", check.names = FALSE)
  cli_r <- read.csv(residual_file, colClasses = "character", check.names = FALSE)
  expect_identical(names(v$summary), names(cli_s))
  expect_identical(names(v$residuals), names(cli_r))
  # Flags go back as the file writes them; T "all" is the package's 0.
  text <- function(frame, yes = "1", no = "0") {
    out <- as_csv_text(frame)
    for (n in names(frame)) if (is.logical(frame[[n]])) out[[n]] <- ifelse(is.na(frame[[n]]), "",
                                                                           ifelse(frame[[n]], yes, no))
    out
  }
  s <- text(v$summary, "yes", "no")
  s$T[s$T == "0"] <- "all"
  expect_identical(s, cli_s)
  # The at-site variances are doubles written with the fewest digits that
  # give them back: compared as the values those digits give, within one
  # unit in the last place (R's own reading of decimal text, unlike the
  # package's, is not always correctly rounded).
  r <- text(v$residuals)
  for (n in c("samp_var", "cov_prediction_at_site", "true_log")) {
    expect_equal(v$residuals[[n]], ifelse(cli_r[[n]] == "", NA_real_, as.numeric(cli_r[[n]])),
                 tolerance = 4e-16, label = n)
    r[[n]] <- cli_r[[n]]
  }
  expect_identical(r, cli_r)
  expect_identical(nrow(v$residuals), 664L * 4L * 6L)
})

test_that("a cv result prints, summarises and plots RMSE against pool size", {
  v <- quietly(do.call(cv, c(list(db_english()), grid, threads = 2)))
  expect_identical(v$n_stations, 664L)
  pooled <- v$summary[v$summary$T == 0L, ]
  expect_identical(nrow(pooled), 4L)
  expect_identical(sum(pooled$recommended), 1L)
  expect_output(print(v), "Leave-one-out validation over 664 stations")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off(), add = TRUE)
  plot(v)
  usr <- graphics::par("usr")
  expect_true(all(pooled$rmse_log >= usr[3] & pooled$rmse_log <= usr[4]))
  expect_true(usr[1] <= 20 && usr[2] >= 30)
  expect_error(cv(db_english(), criteria = 4), class = "kelvor_options_error")
  expect_error(cv(db_english(), stations = 10), class = "kelvor_options_error")
  expect_error(cv(db_english(), regressors = "slope"), class = "kelvor_options_error")
})

test_that("the documented pool bounds and cv()'s default pool sizes are the command line's", {
  skip_without_cli()
  # "... N[,N...], LOW to HIGH (default FIRST:LAST:STEP)"
  line <- grep("--stations", run_cli(c("cv", "--help")), value = TRUE, fixed = TRUE)[1L]
  n <- as.integer(regmatches(line, gregexpr("[0-9]+", line))[[1L]])
  expect_length(n, 5L)
  expect_identical(as.integer(eval(formals(cv)$stations)), seq(n[3L], n[4L], by = n[5L]))
  rd <- tools::Rd_db("kelvor")[["estimate.Rd"]]
  text <- gsub("\\s+", " ", paste(utils::capture.output(tools::Rd2txt(rd)), collapse = " "))
  expect_match(text, sprintf("pool size, %d to %d;", n[1L], n[2L]), fixed = TRUE)
})
