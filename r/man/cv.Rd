\name{cv}
\alias{cv}
\alias{print.kelvor_cv}
\alias{summary.kelvor_cv}
\alias{as.data.frame.kelvor_cv}
\alias{plot.kelvor_cv}
\alias{print.kelvor_pairs}
\alias{summary.kelvor_pairs}
\alias{as.data.frame.kelvor_pairs}
\title{Leave-one-out validation of the options}
\description{
Each station in turn is estimated as an ungaged site from the database
without it, for every configuration of the grid; the log10 residuals against
its at-site values are summarised as \command{kelvor cv} does.
}
\usage{
cv(db, criteria = 1:3, stations = seq(20, 50, by = 5),
   regressors = c("all", "area"), variables = c("stepwise", "same"),
   threads = NULL, resamples = 1000, seed = 20030664,
   regional_skew_mse = NULL, pairs = NULL, weighting = NULL,
   transfer_rule = NULL, transfer_weight = NULL)
\method{print}{kelvor_cv}(x, ...)
\method{summary}{kelvor_cv}(object, ...)
\method{as.data.frame}{kelvor_cv}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{kelvor_cv}(x, T = 0, ...)
\method{print}{kelvor_pairs}(x, ...)
\method{summary}{kelvor_pairs}(object, ...)
\method{as.data.frame}{kelvor_pairs}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{db}{the station database.}
  \item{criteria, stations, regressors, variables}{the grid: selection
    criteria, pool sizes, regressor sets (\code{"all"}, \code{"area"}) and
    variables choices (\code{"stepwise"}, \code{"same"}).}
  \item{threads}{worker threads; \code{NULL} for every core.}
  \item{resamples, seed}{the paired bootstrap of the stations that gives the
    noise of each configuration's RMSE against the best (\code{delta_best},
    \code{se_delta}, \code{within_noise}), as \command{kelvor cv}
    \option{--resamples} and \option{--seed}.}
  \item{regional_skew_mse}{the regional skew's mean square error for the
    at-site values' own sampling variance (\code{samp_var}), as for
    \code{\link{estimate}}; \code{NULL} derives it from the database.}
  \item{pairs}{pairs of stations known to lie on one stream (a CSV file's
    name or a data.frame with \code{upstream}, \code{downstream} and
    optionally \code{area_ratio}): instead of the grid, each station of a
    pair held out in turn and estimated by the transfer from the other and
    by the regional estimate, as \command{kelvor cv --pairs}. It takes one
    criterion, pool size, regressor set and variables choice (the engine's
    defaults when not given).}
  \item{weighting, transfer_rule, transfer_weight}{with \code{pairs}, the
    transfer validated, as for \code{\link{estimate}} (the engine's rule,
    weight and weighting when not given); refused without \code{pairs}.}
  \item{x, object}{a result of \code{cv()}.}
  \item{row.names, optional}{ignored.}
  \item{T}{the recurrence interval plotted; 0 for the six pooled.}
  \item{...}{passed to \code{\link[graphics]{plot.default}} by \code{plot()}.}
}
\value{
An object of class \code{kelvor_cv}: \code{summary} (one row per
configuration and T, the columns of \command{kelvor cv -o}; T = 0 the six
intervals pooled, written \code{all} in that file; with \code{rmse_log},
\code{bias_log}, coverage of the limits, \code{within_noise},
\code{recommended}), \code{residuals} (one row per station, configuration
and T, the columns of \command{kelvor cv --residuals}), \code{n_stations}
and \code{n_skipped}. Pool sizes the database cannot hold with one station
left out are dropped with a warning. \code{plot()} draws the RMSE
against the pool size, one line per criterion, regressor set and variables
choice.

With \code{pairs}, an object of class \code{kelvor_pairs}: \code{summary}
(per T and pooled, T = 0: the RMSE of the transfer and of the regional
estimate against the held stations' at-site values, their difference and
its paired bootstrap standard error; the columns of \command{kelvor cv
--pairs -o}), \code{rows} (one row per held station, gage and T, the
columns of \option{--residuals}), \code{verdict} (one line: whether the
pairs support the transfer) and \code{best_weight} (the pairs'
least-squares transfer weight).
}
\examples{
db <- load_database()
v <- cv(db, criteria = 1, stations = c(20, 30), regressors = "area",
        variables = "same", threads = 2)
v
plot(v)
}
