\name{print.kelvor_estimate}
\alias{print.kelvor_estimate}
\alias{summary.kelvor_estimate}
\alias{print.summary.kelvor_estimate}
\alias{as.data.frame.kelvor_estimate}
\alias{plot.kelvor_estimate}
\title{Methods for estimates}
\description{
\code{print()} writes the estimate as \command{kelvor estimate} prints it;
\code{summary()} gives the table of estimates, limits and equations;
\code{as.data.frame()} the rows \code{\link{batch}} gives for the site;
\code{plot()} draws the frequency curve with its prediction limits or, with
\code{which = "pool"}, the pooled stations and the site on a map.
}
\usage{
\method{print}{kelvor_estimate}(x, ...)
\method{summary}{kelvor_estimate}(object, ...)
\method{print}{summary.kelvor_estimate}(x, digits = 6, ...)
\method{as.data.frame}{kelvor_estimate}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{kelvor_estimate}(x, which = c("curve", "pool"), ...)
}
\arguments{
  \item{x, object}{an estimate from \code{\link{estimate}}.}
  \item{digits}{significant digits of the printed table.}
  \item{row.names, optional}{as for \code{\link[base]{as.data.frame}}.}
  \item{which}{\code{"curve"}: the T-year peaks on a normal-probability
    scale of the recurrence interval, log discharge; \code{"pool"}: the pool
    map (longitude and latitude, stations labelled by rank).}
  \item{...}{passed to \code{\link[graphics]{plot.default}} by \code{plot()}.}
}
\examples{
db <- load_database()
r <- estimate(db, "43:12:30", "-101:05:00", 125.5, shape = 2.75, slope = 12.5)
summary(r)
plot(r)
plot(r, which = "pool")
}
