// Reading a site from text: positions, numbers, option values. Every refusal
// is a message that says what was expected, for the caller to place (an
// option name, or a file, line and column).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/engine.h"
#include "kelvor/gaged.h"

namespace kelvor::app {

using kelvor::Units;

// A value that could not be read; the message names no place.
struct InputError {
  std::string message;
};

// Latitude in decimal degrees from "43.2083", "43 12 30", "43:12:30", with an
// optional N or S after it (S negative). Degrees, minutes and seconds are
// combined as the interactive program combines them, in 32-bit arithmetic.
// `shown`, when given, receives the position as typed, for echoing it back
// without the 32-bit rounding of the value ("43:12:30 N", "43.2083 N").
std::optional<InputError> parse_latitude(std::string_view text, float& lat, std::string* shown = nullptr);

// Longitude west, positive, as the engine takes it, from the GIS convention:
// "-101.25", "-101 15 0", "101.25W", "101 15 0 W", "101:15:00W". A bare
// positive longitude (east of Greenwich) is refused: Morva lies west of it,
// and a sign typo must not silently move the site across the globe.
std::optional<InputError> parse_longitude(std::string_view text, float& lon_west, std::string* shown = nullptr);

// A real number (the whole text, blanks around it allowed).
std::optional<InputError> parse_real(std::string_view text, float& value);
// A whole number.
std::optional<InputError> parse_whole(std::string_view text, int& value);
// "english"/"e" or "metric"/"m", any case.
std::optional<InputError> parse_units(std::string_view text, Units& units);
// Station numbers, comma-separated, digits only ("6470000,6478500").
std::optional<InputError> parse_station_list(std::string_view text, std::vector<long long>& stations);
// yes/no, true/false, y/n, 1/0, any case.
std::optional<InputError> parse_yes_no(std::string_view text, bool& value);
// Comma-separated reals ("90,67,50").
std::optional<InputError> parse_real_list(std::string_view text, std::vector<float>& values);

// A station number: a whole number above zero, as the database's files write it.
std::optional<InputError> parse_station(std::string_view text, long long& station);

// What a site and its run ask for, before it is checked against a database.
struct SiteRequest {
  std::string id;
  float lat = 0.0f;
  float lon_west = 0.0f;
  std::string lat_shown, lon_shown;  // as typed, with the hemisphere letter
  float area = 0.0f;
  float shape = 0.0f;  // 0: unknown
  float slope = 0.0f;  // 0: unknown
  bool shape_given = false;
  bool slope_given = false;
  // At a gage the site's values default to the database's row; these say
  // which the request gives itself.
  bool lat_given = false, lon_given = false, area_given = false;
  long long gage = 0;       // estimate at this station (0: none)
  long long near_gage = 0;  // transfer from this station to the site (0: none)
  kelvor::Weighting weighting = kelvor::Weighting::covariance;
  std::optional<double> regional_skew_mse;  // empty: derived from the database
  kelvor::TransferRule transfer_rule = kelvor::GageOptions{}.transfer_rule;
  double transfer_weight = kelvor::GageOptions{}.transfer_weight;
  Units units = Units::english;
  int stations = 0;
  int criterion = 0;
  bool area_only = false;
  kelvor::Variables variables = kelvor::Options{}.variables;
  std::vector<long long> exclude;
  std::vector<long long> include;  // stations forced into the pool
  std::vector<float> levels;
};

// What every site of a run takes when it names nothing itself: the options
// of the command line, of a Python call, of a web request.
struct RunDefaults {
  Units units = Units::english;
  int stations = 0;   // 0: the engine's default (kelvor::Options)
  int criterion = 0;  // 0: the engine's default
  bool area_only = false;
  kelvor::Variables variables = kelvor::Options{}.variables;
  std::vector<long long> exclude;
  std::vector<long long> include;  // stations forced into the pool
  std::vector<float> levels;  // empty: the engine's
  kelvor::Weighting weighting = kelvor::GageOptions{}.weighting;
  std::optional<double> regional_skew_mse;  // at and near gages; empty: derived from the database
  kelvor::TransferRule transfer_rule = kelvor::GageOptions{}.transfer_rule;
  double transfer_weight = kelvor::GageOptions{}.transfer_weight;

  // A request holding these values (a site's own values go on top).
  SiteRequest base_request() const;
  // Fills what the site left to the defaults (pool size and criterion).
  void apply_defaults(SiteRequest& r) const;
};

// The names of a variables choice and of a weighting ("stepwise", "same";
// "covariance", "independent"), and their reading (nothing for another word).
const char* variables_name(kelvor::Variables v);
const char* weighting_name(kelvor::Weighting w);
std::optional<kelvor::Variables> variables_of(std::string_view text);
std::optional<kelvor::Weighting> weighting_of(std::string_view text);

// One site's own values as text (typed by a person: an option, a form or
// a request's JSON), under the names of the command line's
// options without their dashes; an empty text is a value not given.
struct SiteText {
  std::string id, lat, lon, area, shape, slope, gage, near_gage;
};

// A value that cannot be used: its name (as in SiteText) and why; with
// `missing` the value is required and was not given (the message is empty:
// each front end says how to give it).
struct ValueProblem {
  std::string name;
  std::string message;
  bool missing = false;
};

// The request of a site's values on top of the run's defaults. At a gage
// the database's row describes the site, and any value given replaces its
// own; elsewhere lat, lon and area are required, and the id defaults to SITE.
std::optional<ValueProblem> request_of_text(const SiteText& v, const RunDefaults& run, SiteRequest& req);

// The engine's site and options for a request.
kelvor::Site site_of(const SiteRequest& r);
kelvor::Options options_of(const SiteRequest& r);

// Faults of the command line's own: shape or slope given alone, or not above
// zero. Everything else about a request the engine's check_options judges.
std::optional<std::string> request_problem(const SiteRequest& r);

// A table held in memory (a data frame of Python or R) has no file name: its
// rows are read under this source name, header as line 0, and a message
// about one is then worded as the table's user counts its rows.
inline constexpr const char* TABLE_SOURCE = "\x01";

// `message` with the table's placing ("TABLE_SOURCE, line N") in words: "the
// sites table" for the header or the whole table, "row R" for a row, with
// R = N - 1 + first_row (Python counts rows from 0, R from 1).
std::string placed_in_table(const std::string& message, int first_row);

}  // namespace kelvor::app
