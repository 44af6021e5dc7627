# The command line the package is compared with: KELVOR_BIN names it (the
# project's test run sets it); without it those comparisons are skipped.
kelvor_bin <- function() Sys.getenv("KELVOR_BIN", "")

skip_without_cli <- function() {
  if (!nzchar(kelvor_bin()) || !file.exists(kelvor_bin())) skip("KELVOR_BIN does not name the kelvor program")
}

data_dir <- function() system.file("extdata", package = "kelvor", mustWork = TRUE)

# Runs the command line on the bundled data without touching a cache;
# returns its standard output lines, failing the test on a non-zero status.
run_cli <- function(args, status = 0L) {
  out <- suppressWarnings(system2(kelvor_bin(), c(args[1L], "--data", shQuote(data_dir()), "--no-cache",
                                                  vapply(args[-1L], shQuote, "")),
                                  stdout = TRUE, stderr = FALSE))
  got <- attr(out, "status")
  if (is.null(got)) got <- 0L
  if (!identical(as.integer(got), as.integer(status))) {
    stop("kelvor ", paste(args, collapse = " "), " ended with status ", got)
  }
  out
}

cli_json <- function(args) {
  jsonlite::fromJSON(paste(run_cli(c("estimate", args, "--format", "json")), collapse = "\n"),
                     simplifyVector = FALSE)
}

quietly <- function(expr) suppressWarnings(expr)

db_english <- function() load_database()
db_metric <- function() load_database(units = "metric")

# A frame's cells as the batch CSV writes them: reals with 9 significant
# digits, flags as 1/0, missing values empty.
as_csv_text <- function(frame) {
  out <- lapply(frame, function(v) {
    if (is.logical(v)) return(ifelse(is.na(v), "", ifelse(v, "1", "0")))
    if (is.integer(v)) return(ifelse(is.na(v), "", as.character(v)))
    if (is.numeric(v)) return(ifelse(is.na(v), "", sprintf("%.9g", v)))
    ifelse(is.na(v), "", v)
  })
  as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
}
