\name{batch}
\alias{batch}
\title{Estimate many sites}
\description{
Estimates every site of a table on the engine's own threads, as
\command{kelvor batch} does: one row per site and T, in input order. A site
that cannot be estimated stays in the result as one row with its
\code{error} and \code{error_code}; a bad row never raises.
}
\usage{
batch(db, sites, threads = NULL, stations = NULL, criterion = NULL,
      regressors = "all", variables = NULL, levels = NULL, exclude = NULL,
      include = NULL, weighting = NULL, regional_skew_mse = NULL,
      transfer_rule = NULL, transfer_weight = NULL, pairs = NULL)
}
\arguments{
  \item{db}{the station database.}
  \item{sites}{a data.frame with the columns of a \command{kelvor batch}
    sites file (names matched ignoring case): \code{id} (else the row
    names), \code{lat}, \code{lon}, \code{area}, and optionally
    \code{shape}, \code{slope}, \code{units}, \code{stations},
    \code{criterion}, \code{area_only}, \code{gage}, \code{near_gage},
    \code{include} (stations, comma-separated); a
    missing cell takes the argument's value. Or an \pkg{sf} layer of points
    (see below).}
  \item{threads}{worker threads; \code{NULL} for every core.}
  \item{stations, criterion, regressors, variables, levels, exclude, include, weighting, regional_skew_mse, transfer_rule, transfer_weight}{as
    for \code{\link{estimate}}, for every row that does not say otherwise.}
  \item{pairs}{with a \code{near_gage} column, pairs of stations on one
    stream (as for \code{\link{estimate}}): the result's attribute
    \code{"pairs"} holds the verdict line of its near-gage rows, one per set
    of options they ask for, as \command{kelvor batch --pairs}.}
}
\value{
A data.frame with the columns of the \command{kelvor batch} CSV
(\code{id}, \code{units}, \code{T}, \code{estimate}, \code{se_percent},
\dots, \code{error}, \code{warning}; with a \code{gage} or \code{near_gage}
column the gage columns too) and \code{error_code}, the engine's code of a
row's error (\code{""} when it succeeded). A warning of class
\code{kelvor_batch_warning} says how many sites failed.

With an \pkg{sf} point layer, the points are transformed into the
database's coordinate system (its folder's \file{crs.txt}, else NAD83
longitudes and latitudes, EPSG:4269, those of the bundled data) and the
result is an \pkg{sf} layer of the same points in their own coordinate
system, one row per site: \code{id}, \code{lat} and \code{lon} (the
position estimated), the site's fields once and the fields of each T side by
side (\code{estimate_2} \dots \code{upper50_100}).
}
\examples{
db <- load_database()
sites <- read.csv(system.file("extdata", "sites.csv", package = "kelvor"))
out <- batch(db, sites, threads = 2)
out[out$T == 100, c("id", "estimate", "lower90", "upper90", "error")]
}
