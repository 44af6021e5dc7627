\name{load_database}
\alias{load_database}
\alias{stations}
\alias{without}
\alias{print.kelvor_database}
\alias{length.kelvor_database}
\title{Load a station database}
\description{
Reads the station database of a folder (\file{mv664.dat} and
\file{rec664.txt}) once; any number of estimates, batches and validations
then share it. \code{stations()} gives its station table.
}
\usage{
load_database(path = NULL, units = "english")
stations(db)
without(db, stations)
\method{print}{kelvor_database}(x, ...)
\method{length}{kelvor_database}(x)
}
\arguments{
  \item{path}{the folder; \code{NULL} for the data set bundled with the package.}
  \item{units}{\code{"english"} (mi2, ft/mi, ft3/s) or \code{"metric"}
    (km2, m/km, m3/s); a metric database is converted on load.}
  \item{db, x}{a database from \code{load_database()}.}
  \item{stations}{station numbers to leave out; those the database does not
    hold are ignored.}
  \item{...}{ignored.}
}
\value{
\code{load_database()}: an object of class \code{kelvor_database}
(\code{length()} is its number of stations). It holds a pointer to the
loaded data and is not saved with a workspace: load it again in a new session.

\code{stations()}: a data.frame, one row per station, with the columns of
\command{kelvor export}: \code{station}, \code{lat}, \code{lon} (west
negative), \code{years}, \code{area_sqmi}, \code{map_in}, \code{p224_in},
\code{slope_ftmi}, \code{shape}, \code{q2} \dots \code{q100}, \code{c2},
\code{c25}, \code{c100} (\code{area_km2}, \code{map_mm}, \code{p224_mm},
\code{slope_mkm} and m3/s peaks in a metric database).

\code{without()}: the database as if the given stations had never been in
its files, in both unit systems (a site in the other units is served
without them too); every estimate on it is the estimate without those
stations, as Python's \code{Database.without()} gives it. Unlike the
\code{exclude} argument, which refuses a station the database lacks, it
ignores such a station, and its result can be reused for many calls. At a
gage, the regional skew's MSE derived from the database (when
\code{regional_skew_mse} is not given) is then that of the stations left.
}
\section{Errors}{
A folder without a database, or files that cannot be read, raise a
\code{kelvor_data_error} (\code{kelvor_file_error} for a file that cannot be
opened); units other than english or metric a \code{kelvor_units_error}.
}
\examples{
db <- load_database()
length(db)
head(stations(db)[, c("station", "lat", "lon", "area_sqmi", "q100")])
length(without(db, 6135400))
}
