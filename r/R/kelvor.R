# Databases, estimates, batches and cross-validation on the kelvor engine.

# The site columns a sites table may carry (names matched ignoring case), and
# those that hold whole numbers.
.site_columns <- c("id", "lat", "lon", "area", "shape", "slope", "units", "stations",
                   "criterion", "area_only", "gage", "near_gage", "include")
.whole_columns <- c("stations", "criterion", "area_only", "gage", "near_gage")

bundled_data_path <- function() {
  system.file("extdata", package = "kelvor", mustWork = TRUE)
}

load_database <- function(path = NULL, units = "english") {
  folder <- if (is.null(path)) bundled_data_path() else path
  if (!is.character(folder) || length(folder) != 1L || is.na(folder)) {
    kelvor_abort("data", "mv664.dat", "path is one folder name (a character string)")
  }
  if (!is.character(units) || length(units) != 1L || is.na(units)) {
    kelvor_abort("units", "units", "units is \"english\" or \"metric\"")
  }
  folder <- normalizePath(folder, mustWork = FALSE)
  out <- .stop_on_failure(.kv_load(folder, units))
  structure(list(ptr = out$ptr, path = folder, units = tolower(substr(units, 1L, 1L)),
                 size = out$size),
            class = "kelvor_database")
}

.units_name <- function(db) if (db$units == "m") "metric" else "english"

print.kelvor_database <- function(x, ...) {
  left <- if (length(x$excluded)) paste0(", ", length(x$excluded), " left out") else ""
  cat("<kelvor database: ", x$size, " stations, ", .units_name(x), " units, ", x$path, left, ">\n", sep = "")
  invisible(x)
}

length.kelvor_database <- function(x) unclass(x)$size

.check_db <- function(db) {
  if (!inherits(db, "kelvor_database")) {
    kelvor_abort("options", "options", "db is a database from load_database()", call = sys.call(-1))
  }
  if (!.kv_loaded(db$ptr)) {
    kelvor_abort("data", "database", paste0("the database of '", db$path, "' is not loaded in this session ",
                                            "(restored from a saved one?): load it again"), call = sys.call(-1))
  }
}

# The database as if the given stations had never been in its files (those it
# does not hold are ignored), in both unit systems.
without <- function(db, stations) {
  .check_db(db)
  numbers <- .station_numbers(stations, "stations")
  out <- .kv_without(db$ptr, numbers)
  structure(list(ptr = out$ptr, path = db$path, units = db$units, size = out$size, excluded = out$excluded),
            class = "kelvor_database")
}

stations <- function(db) {
  .check_db(db)
  table <- as.data.frame(.kv_stations(db$ptr), stringsAsFactors = FALSE)
  table
}

# ---------------------------------------------------------------------------
# Values to the text cells the engine reads

# A vector as text cells: "" for a missing value, numbers with enough digits
# to give back the same double (a 32-bit value is read from them), logicals
# as yes/no.
.cells <- function(x, whole = FALSE) {
  if (is.null(x)) return(character())
  if (is.factor(x)) x <- as.character(x)
  if (is.character(x)) return(ifelse(is.na(x), "", x))
  if (is.logical(x)) return(ifelse(is.na(x), "", ifelse(x, "yes", "no")))
  if (is.numeric(x)) {
    out <- if (whole) {
      ifelse(!is.na(x) & is.finite(x) & x == round(x), sprintf("%.0f", x), sprintf("%.17g", x))
    } else {
      sprintf("%.15g", x)
    }
    out[is.na(x)] <- ""
    return(out)
  }
  kelvor_abort("options", "input", paste0("cannot read a value of class ", class(x)[1L], " as a site value"),
               call = sys.call(-1))
}

.one_cell <- function(x, name, whole = FALSE) {
  if (is.null(x)) return("")
  if (length(x) != 1L) {
    kelvor_abort("options", "input", paste0(name, " is one value, not ", length(x)), call = sys.call(-2))
  }
  .cells(x, whole)
}

.station_numbers <- function(x, what) {
  if (is.null(x) || length(x) == 0L) return(numeric())
  n <- suppressWarnings(as.numeric(x))
  if (anyNA(n) || any(n != round(n)) || any(n <= 0)) {
    kelvor_abort("options", "options", paste0(what, " holds station numbers (whole numbers above zero)"),
                 call = sys.call(-2))
  }
  n
}

# The options every site takes unless its row says otherwise.
.defaults <- function(stations, criterion, regressors, variables, levels, exclude, weighting, include = NULL,
                      regional_skew_mse = NULL, transfer_rule = NULL, transfer_weight = NULL) {
  whole <- function(x, what) {
    if (is.null(x)) return(0L)
    if (length(x) != 1L || is.na(x) || !is.numeric(x) || x != round(x)) {
      kelvor_abort("options", "options", paste0(what, " is a whole number"), call = sys.call(-2))
    }
    as.integer(x)
  }
  text <- function(x, what) {
    if (is.null(x)) return("")
    if (!is.character(x) || length(x) != 1L || is.na(x)) {
      kelvor_abort("options", "options", paste0(what, " is one character string"), call = sys.call(-2))
    }
    x
  }
  regressors <- text(regressors, "regressors")
  if (!regressors %in% c("", "all", "area")) {
    kelvor_abort("options", "options", paste0("regressors is 'all' or 'area', not '", regressors, "'"),
                 call = sys.call(-1))
  }
  if (!is.null(levels) && (!is.numeric(levels) || anyNA(levels))) {
    kelvor_abort("options", "options", "levels are numbers (two-sided percents)", call = sys.call(-1))
  }
  list(stations = whole(stations, "stations"), criterion = whole(criterion, "criterion"),
       area_only = identical(regressors, "area"), exclude = .station_numbers(exclude, "exclude"),
       include = .station_numbers(include, "include"),
       levels = if (is.null(levels)) numeric() else as.numeric(levels),
       variables = text(variables, "variables"), weighting = text(weighting, "weighting"),
       regional_skew_mse = .real_option(regional_skew_mse, "regional_skew_mse"),
       transfer_rule = text(transfer_rule, "transfer_rule"),
       transfer_weight = .real_option(transfer_weight, "transfer_weight"))
}

# One real option: NA_real_ when not given (the engine's default), Inf allowed.
.real_option <- function(x, what) {
  if (is.null(x)) return(NA_real_)
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    kelvor_abort("options", "options", paste0(what, " is one number"), call = sys.call(-2))
  }
  as.numeric(x)
}

# A pairs file's path, or a data.frame of pairs (upstream, downstream and
# optionally area_ratio) written for the same reader as the command line's.
.pairs_path <- function(pairs) {
  if (is.null(pairs)) return("")
  if (is.data.frame(pairs)) {
    path <- tempfile("kelvor-pairs-", fileext = ".csv")
    utils::write.csv(pairs, path, row.names = FALSE, quote = FALSE, na = "")
    return(path)
  }
  if (!is.character(pairs) || length(pairs) != 1L || is.na(pairs)) {
    kelvor_abort("options", "pairs", "pairs is a CSV file's name or a data.frame of pairs", call = sys.call(-2))
  }
  path.expand(pairs)
}

# ---------------------------------------------------------------------------
# One site

estimate <- function(db, lat, lon, area, shape = NA, slope = NA, id = "SITE", stations = NULL,
                     criterion = NULL, regressors = "all", variables = NULL, levels = NULL,
                     exclude = NULL, include = NULL, gage = NULL, near_gage = NULL, weighting = NULL,
                     regional_skew_mse = NULL, transfer_rule = NULL, transfer_weight = NULL,
                     diagnostics = FALSE, pairs = NULL) {
  .check_db(db)
  cells <- list(
    id = .one_cell(if (missing(id) && !is.null(gage)) "" else id, "id"),
    lat = if (missing(lat)) "" else .one_cell(lat, "lat"),
    lon = if (missing(lon)) "" else .one_cell(lon, "lon"),
    area = if (missing(area)) "" else .one_cell(area, "area"),
    shape = .one_cell(shape, "shape"),
    slope = .one_cell(slope, "slope")
  )
  if (!is.null(gage)) cells$gage <- .one_cell(gage, "gage", whole = TRUE)
  if (!is.null(near_gage)) cells$near_gage <- .one_cell(near_gage, "near_gage", whole = TRUE)
  run <- .defaults(stations, criterion, regressors, variables, levels, exclude, weighting, include,
                   regional_skew_mse, transfer_rule, transfer_weight)
  if (!isTRUE(diagnostics) && !isFALSE(diagnostics)) {
    kelvor_abort("options", "options", "diagnostics is TRUE or FALSE")
  }
  pairs_file <- .pairs_path(pairs)
  if (is.data.frame(pairs)) on.exit(unlink(pairs_file), add = TRUE)
  out <- .stop_on_failure(.kv_estimate(db$ptr, cells, run, diagnostics, pairs_file))
  result <- .new_estimate(out)
  w <- result$warnings
  for (k in seq_len(nrow(w))) kelvor_warn(w$code[k], w$message[k])
  result
}

estimate_at_gage <- function(db, gage, ...) {
  estimate(db, gage = gage, ...)
}

transfer_from_gage <- function(db, gage, lat, lon, area, ...) {
  estimate(db, lat, lon, area, near_gage = gage, ...)
}

# A data.frame of a named list of equal-length columns, as they are (no
# name mangling, no copies).
.frame <- function(columns) {
  n <- if (length(columns)) length(columns[[1L]]) else 0L
  structure(columns, class = "data.frame", row.names = c(NA_integer_, -n))
}

.new_estimate <- function(out) {
  doc <- out$doc
  intervals <- .frame(out$rows[setdiff(names(out$rows), c("error", "warning"))])
  coef_of <- function(field) unlist(lapply(doc$intervals, function(t) lapply(t$coefficients, `[[`, field)))
  coefficients <- .frame(list(
    T = rep.int(as.integer(vapply(doc$intervals, function(t) t$T, 0)),
                vapply(doc$intervals, function(t) length(t$coefficients), 0L)),
    variable = coef_of("variable"), beta = coef_of("beta"), std_error = coef_of("std_error"), t = coef_of("t")))
  structure(list(
    id = doc$id,
    units = doc$units,
    site = doc$site,
    options = doc$options,
    intervals = intervals,
    coefficients = coefficients,
    pool = .frame(out$pool),
    warnings = .frame(out$warnings),
    outside_extent = doc$outside_extent,
    gage = doc$gage,
    near_gage = doc$near_gage,
    document = doc,
    json = out$json,
    text = out$text,
    rows = .frame(out$rows),
    problems = out$problems,
    diagnostics = if (is.null(out$diagnostics)) NULL else .frame(out$diagnostics),
    pairs = if (is.null(doc$near_gage$pairs)) NULL else doc$near_gage$pairs
  ), class = "kelvor_estimate")
}

# ---------------------------------------------------------------------------
# Many sites

.site_cells <- function(sites) {
  keys <- tolower(trimws(names(sites)))
  known <- keys %in% .site_columns
  if (anyDuplicated(keys[known])) {
    twice <- keys[known][duplicated(keys[known])][1L]
    kelvor_abort("options", "input", paste0("the sites table names the column '", twice, "' twice"),
                 call = sys.call(-1))
  }
  columns <- list()
  for (k in which(known)) {
    columns[[keys[k]]] <- .cells(sites[[k]], whole = keys[k] %in% .whole_columns)
  }
  if (is.null(columns$id)) columns$id <- row.names(sites)
  columns
}

batch <- function(db, sites, threads = NULL, stations = NULL, criterion = NULL, regressors = "all",
                  variables = NULL, levels = NULL, exclude = NULL, include = NULL, weighting = NULL,
                  regional_skew_mse = NULL, transfer_rule = NULL, transfer_weight = NULL, pairs = NULL) {
  .check_db(db)
  run <- .defaults(stations, criterion, regressors, variables, levels, exclude, weighting, include,
                   regional_skew_mse, transfer_rule, transfer_weight)
  pairs_file <- .pairs_path(pairs)
  if (is.data.frame(pairs)) on.exit(unlink(pairs_file), add = TRUE)
  if (inherits(sites, "sf")) return(.batch_sf(db, sites, threads, run, pairs_file))
  out <- .batch_rows(db, sites, threads, run, pairs = pairs_file)
  .with_pairs(out$frame, out$pairs)
}

# The verdicts of the pairs on the near-gage rows, as an attribute of the
# result (one line per set of options the rows asked for).
.with_pairs <- function(frame, verdicts) {
  if (length(verdicts)) attr(frame, "pairs") <- verdicts
  frame
}

# The long frame and the site (from 1) each of its rows belongs to.
.batch_rows <- function(db, sites, threads, run, call = sys.call(-1), pairs = "") {
  if (!is.data.frame(sites)) {
    kelvor_abort("options", "input", "sites is a data.frame (or an sf point layer)", call = call)
  }
  if (!is.null(threads) && (length(threads) != 1L || is.na(threads) || !is.numeric(threads) ||
                            threads < 1 || threads != round(threads))) {
    kelvor_abort("options", "options", "threads is a whole number of at least 1 (NULL: every core)", call = call)
  }
  out <- .stop_on_failure(.kv_batch(db$ptr, .site_cells(sites), nrow(sites), run,
                                    if (is.null(threads)) 0L else as.integer(threads), pairs), call = call)
  rows <- out$rows
  rows$error_code <- out$error_code
  if (out$failed > 0) {
    kelvor_warn("batch", paste0(out$failed, " of ", nrow(sites), " sites failed; see the error column"),
                call = call)
  }
  list(frame = .frame(rows), site = out$site, pairs = out$pairs)
}

# ---------------------------------------------------------------------------
# Cross-validation

cv <- function(db, criteria = 1:3, stations = seq(20, 50, by = 5), regressors = c("all", "area"),
               variables = c("stepwise", "same"), threads = NULL, resamples = 1000, seed = 20030664,
               regional_skew_mse = NULL, pairs = NULL, weighting = NULL, transfer_rule = NULL,
               transfer_weight = NULL) {
  .check_db(db)
  mse <- .real_option(regional_skew_mse, "regional_skew_mse")
  transfer <- .defaults(NULL, NULL, NULL, NULL, NULL, NULL, weighting, NULL, NULL, transfer_rule, transfer_weight)
  pairs_file <- .pairs_path(pairs)
  if (is.data.frame(pairs)) on.exit(unlink(pairs_file), add = TRUE)
  if (nzchar(pairs_file)) {
    # One configuration, the engine's defaults for what is not given.
    if (missing(criteria)) criteria <- integer()
    if (missing(stations)) stations <- integer()
    if (missing(regressors)) regressors <- character()
    if (missing(variables)) variables <- character()
  }
  if (!is.character(regressors) || !all(regressors %in% c("all", "area"))) {
    kelvor_abort("options", "options", "a regressor set is 'all' or 'area'")
  }
  if (!is.null(threads) && (length(threads) != 1L || is.na(threads) || !is.numeric(threads) || threads < 1)) {
    kelvor_abort("options", "options", "threads is a whole number of at least 1 (NULL: every core)")
  }
  whole <- function(x) is.numeric(x) && !anyNA(x) && all(x == round(x))
  if (!whole(criteria) || !whole(stations) || !whole(resamples) || length(resamples) != 1L ||
      !whole(seed) || length(seed) != 1L || seed < 0) {
    kelvor_abort("options", "options", "criteria, stations, resamples and seed are whole numbers")
  }
  out <- .stop_on_failure(.kv_cv(db$ptr, as.integer(criteria), as.integer(stations), regressors == "area",
                                 as.character(variables), if (is.null(threads)) 0L else as.integer(threads),
                                 as.integer(resamples), as.numeric(seed), mse, pairs_file, transfer$weighting,
                                 transfer$transfer_rule, transfer$transfer_weight))
  if (nzchar(pairs_file)) {
    if (out$failed > 0) {
      kelvor_warn("fit", paste0(out$failed, " estimates stopped; they count as failed (see the error column ",
                                "of the rows)"))
    }
    return(structure(list(summary = .frame(out$pairs_summary), rows = .frame(out$pairs_rows),
                          verdict = out$verdict, best_weight = out$best_weight),
                     class = "kelvor_pairs"))
  }
  if (nzchar(out$note)) kelvor_warn("options", out$note)
  structure(list(summary = .frame(out$summary), residuals = .frame(out$residuals),
                 n_stations = out$n_stations, n_skipped = out$n_skipped),
            class = "kelvor_cv")
}
