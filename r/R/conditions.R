# Conditions: every failure is an R error whose classes carry the engine's
# code, every warning a condition whose classes carry its own.

# The engine's error codes; "file" is a kind of "data" error.
.error_codes <- c("options", "position", "units", "data", "selection",
                  "covariance", "fit", "site", "file")

kelvor_error_classes <- function(code) {
  specific <- if (code %in% .error_codes) paste0("kelvor_", code, "_error") else character()
  if (identical(code, "file")) specific <- c(specific, "kelvor_data_error")
  c(specific, "kelvor_error", "error", "condition")
}

# Signals the failure of a call: message, code and stage as the engine gives them.
kelvor_abort <- function(code, stage, message, call = sys.call(-1)) {
  cond <- structure(
    class = kelvor_error_classes(code),
    list(message = message, call = call, code = code, stage = stage)
  )
  stop(cond)
}

# The error a result of the glue carries, if any.
.stop_on_failure <- function(out, call = sys.call(-1)) {
  if (!is.null(out[["error"]])) {
    kelvor_abort(out$error$code, out$error$stage, out$error$message, call = call)
  }
  out
}

kelvor_warn <- function(code, message, call = sys.call(-1)) {
  cond <- structure(
    class = c(paste0("kelvor_", code, "_warning"), "kelvor_warning", "warning", "condition"),
    list(message = message, call = call, code = code)
  )
  warning(cond)
}
