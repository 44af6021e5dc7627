\name{estimate}
\alias{estimate}
\alias{estimate_at_gage}
\alias{transfer_from_gage}
\title{Estimate the flood peaks of one site}
\description{
The 2- to 100-year peaks of a site with their standard errors and prediction
limits, as \command{kelvor estimate} computes them; at a gage the station's
own record weighted with the regional estimate made without it
(\command{kelvor estimate --gage}); near a gage on the same stream the
gage's correction carried to the site by drainage-area ratio
(\command{kelvor estimate --near-gage}).
}
\usage{
estimate(db, lat, lon, area, shape = NA, slope = NA, id = "SITE",
         stations = NULL, criterion = NULL, regressors = "all",
         variables = NULL, levels = NULL, exclude = NULL, include = NULL,
         gage = NULL, near_gage = NULL, weighting = NULL,
         regional_skew_mse = NULL, transfer_rule = NULL,
         transfer_weight = NULL, diagnostics = FALSE, pairs = NULL)
estimate_at_gage(db, gage, ...)
transfer_from_gage(db, gage, lat, lon, area, ...)
}
\arguments{
  \item{db}{the station database (\code{\link{load_database}}); the site's
    values are in its units.}
  \item{lat}{latitude: decimal degrees, or text \code{"43:12:30"},
    \code{"43 12 30 N"}.}
  \item{lon}{longitude with the GIS sign (west negative, \code{-101.0833}),
    or text ending in W (\code{"101 05 00 W"}); a positive longitude without
    W is refused.}
  \item{area}{drainage area, mi2 (km2 in a metric database).}
  \item{shape, slope}{basin-shape factor and stream slope (ft/mi or m/km),
    both or neither; \code{NA} when unknown (the regression then uses the
    drainage area only).}
  \item{id}{the site's identifier (at a gage, the station number by default).}
  \item{stations}{pool size, 20 to 50; \code{NULL} for the default, 30.}
  \item{criterion}{1 proximity, 2 similarity of drainage area, shape, slope
    and distance, 3 similarity of drainage area and distance; \code{NULL}
    for the default, 1.}
  \item{regressors}{\code{"all"} (drainage area, slope and shape) or
    \code{"area"} (drainage area only).}
  \item{variables}{\code{"same"} (one set of variables for all six T, the
    default) or \code{"stepwise"} (each T its own).}
  \item{levels}{two-sided levels of the prediction limits in percent;
    \code{NULL} for 90, 67 and 50.}
  \item{exclude}{station numbers to treat as absent from the database.}
  \item{include}{station numbers forced into the pool, ranked first (the
    pool size still holds); an unknown or excluded one is refused.}
  \item{gage}{a station number: the estimate at that gage (position and
    characteristics default to the database's row).}
  \item{near_gage}{a station number on the same stream as the site.}
  \item{weighting}{at and near gages, \code{"independent"} (the default) or
    \code{"covariance"}.}
  \item{regional_skew_mse}{at and near gages, the mean square error of the
    regional skew the stations' skews were weighted with, for the at-site
    variance: 0 or above, \code{Inf} for station skews alone; \code{NULL}
    derives it from the database's equivalent years.}
  \item{transfer_rule}{near a gage, \code{"weighted"} (the default: the
    gage's correction in logs weighted by \code{transfer_weight}) or
    \code{"area-ratio"} (the correction in full at the gage's size).}
  \item{transfer_weight}{the weighted rule's share of the gage's
    correction, 0 to 1; \code{NULL} for 0.5 (\code{cv(db, pairs = ...)}
    measures it).}
  \item{diagnostics}{\code{TRUE} for the final equations' per-station
    regression diagnostics: the result's \code{diagnostics} data.frame, and
    in its document and printed text, as \command{kelvor estimate
    --diagnostics}.}
  \item{pairs}{near a gage, pairs of stations known to lie on one stream (a
    CSV file's name or a data.frame with \code{upstream}, \code{downstream}
    and optionally \code{area_ratio}): the result's \code{pairs} says in one
    line whether they support the transfer, as \command{kelvor estimate
    --near-gage --pairs}.}
  \item{...}{the other arguments of \code{estimate()}.}
}
\value{
An object of class \code{kelvor_estimate}, a list with
\item{id, units, site, options}{the site and the options used.}
\item{intervals}{a data.frame, one row per T, with the columns of the
  \command{kelvor batch} CSV (\code{estimate}, \code{se_percent},
  \code{var_prediction}, \code{var_sampling}, \code{lower90} \dots
  \code{upper50}, \code{gamma2}, \code{constant}, \code{b_area},
  \code{b_slope}, \code{b_shape}, \dots; at and near gages also
  \code{at_site}, \code{regional}, \code{weighted}, \code{transferred}
  and their variances).}
\item{coefficients}{the final equations' coefficients with standard errors
  and t ratios, one row per T and variable.}
\item{pool}{the pooled stations, ranked: \code{rank}, \code{station},
  \code{lat}, \code{lon}, \code{distance}, \code{similarity}.}
\item{warnings}{a data.frame of \code{code} and \code{message}, also signalled as \code{kelvor_warning} conditions.}
\item{document}{the document of \command{kelvor estimate --format json} as
  R values, and \code{json} its text.}
\item{problems}{for each T the final fit's GLS problem: design matrix
  \code{X}, responses \code{y}, sampling covariance \code{V}, model-error
  variance \code{gamma2}, the site's row \code{x_site}, for refitting it
  with other software.}
\item{diagnostics}{with \code{diagnostics = TRUE}, one row per T and pool
  station (pool order): \code{T}, \code{rank}, \code{station},
  \code{observed_log}, \code{predicted_log}, \code{std_residual},
  \code{leverage}, \code{cooks_d} and \code{influential} (leverage above
  2p/N or Cook's distance above 4/N); else \code{NULL}.}
\item{pairs}{near a gage with \code{pairs}, the verdict line; else \code{NULL}.}
See \code{\link{print.kelvor_estimate}} for its methods.
}
\section{Errors and warnings}{
Every refusal is an error of class \code{kelvor_<code>_error},
\code{kelvor_error}, \code{error}, \code{condition}, with fields
\code{code}, \code{stage} and \code{message}: \code{position} (latitude or
longitude impossible or far outside the stations' extent), \code{options},
\code{units}, \code{site} (an area, shape or slope absurd for the database),
\code{selection}, \code{covariance}, \code{fit}. Warnings (a site outside the
stations' extent or range, a fit's numerical warning, a falling curve, a
percent error above 55) are conditions of class
\code{kelvor_<code>_warning}, \code{kelvor_warning}, with \code{code} and
\code{message}.
}
\examples{
db <- load_database()
r <- estimate(db, "43:12:30", "-101:05:00", 125.5, shape = 2.75, slope = 12.5,
              id = "TALLOW CREEK NEAR BRISKET", criterion = 2)
r$intervals[, c("T", "estimate", "lower90", "upper90")]
g <- estimate_at_gage(db, 6135400)
g$intervals[, c("T", "at_site", "regional", "weighted")]
tryCatch(estimate(db, 95, -101, 10), kelvor_position_error = function(e) e$code)
}
