\name{kelvor_error}
\alias{kelvor_error}
\alias{kelvor_warning}
\title{Errors and warnings of kelvor}
\description{
Every failure is an R error condition whose classes carry the engine's code:
\code{c("kelvor_<code>_error", "kelvor_error", "error", "condition")}, with
the fields \code{message}, \code{code} and \code{stage} (what stopped:
\code{"input"} for a value the package could not read, otherwise the
engine's stage). The codes: \code{options}, \code{position}, \code{units},
\code{data}, \code{selection}, \code{covariance}, \code{fit}, \code{site},
\code{file} (also a \code{kelvor_data_error}).

Warnings are conditions of class \code{c("kelvor_<code>_warning",
"kelvor_warning", "warning", "condition")} with the fields \code{message}
and \code{code}: \code{outside_extent}, \code{outside_range}, \code{fit}
(a fit's numerical warning, a frequency curve that does not rise),
\code{gage}, \code{hint} (a percent error above 55) and
\code{batch} (sites of a batch failed). Catch them by class with
\code{\link[base]{tryCatch}} or \code{\link[base]{withCallingHandlers}}.
}
\examples{
db <- load_database()
tryCatch(estimate(db, 43.2, -101.1, area = -5),
         kelvor_error = function(e) c(code = e$code, stage = e$stage))
withCallingHandlers(
  estimate(db, 45.8, -97.1, 10),
  kelvor_warning = function(w) {
    message("warning ", w$code, ": ", conditionMessage(w))
    invokeRestart("muffleWarning")
  })
}
