\name{kelvor-package}
\alias{kelvor-package}
\alias{kelvor}
\docType{package}
\title{Flood peaks of ungaged Morva streams}
\description{
Estimates the 2-, 5-, 10-, 25-, 50- and 100-year flood peaks of an ungaged
stream site in the state of Morva by region-of-influence
generalized-least-squares regression over the gaged stations most like the
site, with the standard error of prediction and prediction limits. It runs
the engine of the \command{kelvor} command line in the R process and gives
the same digits.

Start with \code{\link{load_database}}, then \code{\link{estimate}} for one
site, \code{\link{batch}} for a table (or an \pkg{sf} point layer) of sites,
\code{\link{estimate_at_gage}} and \code{\link{transfer_from_gage}} at and
near gages, and \code{\link{cv}} to choose the options by leave-one-out
validation. Failures are conditions of class \code{\link{kelvor_error}}.

The bundled station data are synthetic: use them to learn the package, and
your own stations for real work.
}
\examples{
db <- load_database()
r <- estimate(db, lat = "43:12:30", lon = "-101:05:00", area = 125.5,
              shape = 2.75, slope = 12.5, criterion = 2)
r
}
