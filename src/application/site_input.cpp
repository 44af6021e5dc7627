/*
 * Turns text typed for a site into a SiteRequest, and a request into the engine's Site and
 * Options. The parse_ functions defined here return nothing on success and an InputError
 * otherwise, writing what they read through a reference. A position goes through take_hemisphere,
 * then parse_position for its magnitude, and parse_latitude or parse_longitude settles the sign,
 * the range and the text to echo. request_of_text starts from the run's defaults, lays the given
 * values on top and fills the remaining zeros last. On a refusal the output arguments may be
 * partly written, so they count only after success.
 */
#include "application/site_input.h"

#include <cctype>

#include "text/csv.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace {

// The casts are needed because std::isspace is defined only for unsigned char values and EOF,
// while a plain char may be negative for bytes above 127. The result is a view into the caller's
// text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string quoted(std::string_view text) { return "\"" + shown_text(text) + "\""; }

// Splits "dd mm ss" / "dd:mm:ss" / "dd" into its one to three numbers.
bool split_position(std::string_view text, std::vector<std::string>& parts) {
  // Empty pieces are dropped, so "43: 12  30" gives the same three parts as "43:12:30". Text with
  // nothing but separators fails, as does a fourth part; `parts` is filled even then.
  parts.clear();
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return !parts.empty() && parts.size() <= 3;
}

// The typed parts of a position, without sign, as "dd:mm:ss" (minutes and
// seconds padded to two digits) or the decimal degrees as typed.
std::string shown_parts(const std::vector<std::string>& parts, bool negative) {
  std::string s;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string p = parts[k];
    // The minus goes because the callers append N or S, E or W themselves: parse_longitude adds "
    // W" to what comes back.
    if (k == 0 && negative) p.erase(0, 1);
    if (k > 0) {
      s += ':';
      // Padding counts only the digits before a decimal point, so that "7.5" becomes "07.5". For
      // "-101 5 7.5" the whole result is "101:05:07.5"; the degrees are never padded.
      const std::size_t whole = p.find('.') == std::string::npos ? p.size() : p.find('.');
      if (whole < 2) p.insert(0, 2 - whole, '0');
    }
    s += p;
  }
  return s;
}

// A position without its hemisphere letter: decimal degrees, or degrees,
// minutes and seconds. `negative` is set for a leading minus; `shown`
// receives the typed form without the sign.
std::optional<InputError> parse_position(std::string_view text, std::string_view what, float& value,
                                         bool& negative, std::string& shown) {
  std::vector<std::string> parts;
  if (!split_position(text, parts))
    return InputError{what.data() + std::string(" ") + quoted(text) +
                      " is not a position: write decimal degrees or dd mm ss"};
  // The sign is read from the text, not from the number: in "-0 30 0" the degrees parse to zero,
  // which could not show by comparison that a minus was typed.
  negative = !parts[0].empty() && parts[0][0] == '-';
  float v[3] = {0.0f, 0.0f, 0.0f};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::string_view p = parts[k];
    if (k == 0 && negative) p.remove_prefix(1);
    // The degrees' own minus is already off at this point, so a sign still standing in front is a
    // second one ("--43") or belongs to minutes or seconds ("43 -12 30").
    if (!p.empty() && (p[0] == '-' || p[0] == '+'))
      return InputError{std::string(what) + " " + quoted(text) + ": only the degrees may carry a sign"};
    if (!parse_float(p, v[k]))
      return InputError{std::string(what) + " " + quoted(text) + " is not a position: " + quoted(parts[k]) +
                        " " + number_problem(p)};
  }
  // Parts not given stay 0 in `v`, so "43 12" passes as 43 degrees, 12 minutes and no seconds.
  if (parts.size() > 1 && (v[1] >= 60.0f || v[2] >= 60.0f))
    return InputError{std::string(what) + " " + quoted(text) + ": minutes and seconds must be below 60"};
  // The round trip through long drops any fraction. "43.5 12 0" is refused here, since half a
  // degree and 12 minutes would both state the part below one degree.
  if (parts.size() > 1 && v[0] != static_cast<float>(static_cast<long>(v[0])))
    return InputError{std::string(what) + " " + quoted(text) + ": with minutes, the degrees must be whole"};
  // `value` is a magnitude: "43:12:30" gives 43 + 12/60 + 30/3600, about 43.2083, and "-43:12:30"
  // gives the same with `negative` set. The caller applies the sign.
  value = parts.size() == 1 ? v[0] : kelvor::degrees_from_dms(v[0], v[1], v[2]);
  shown = shown_parts(parts, negative);
  return std::nullopt;
}

// A position with a letter at its end that did not read: the letter may not
// have been a hemisphere at all ("43d12m30s"), so the message names the
// whole text and the forms that are read.
InputError not_a_position(const char* what, std::string_view text) {
  // The second letter tells the two callers' words apart: "latitude" has an 'a' there, "longitude"
  // an 'o'. A new word passed in would get the longitude examples unless it shares that 'a'.
  const bool lat = what[1] == 'a';
  return InputError{std::string(what) + " " + quoted(text) + " is not a position: write decimal degrees (" +
                    (lat ? "43.2083" : "-101.25") + ") or degrees, minutes and seconds (" +
                    (lat ? "43:12:30 or '43 12 30 N'" : "-101:15:00 or '101 15 0 W'") + ")"};
}

// The hemisphere letter at the end, if any, removed from `text`.
char take_hemisphere(std::string_view& text) {
  // Two trims are needed: this one exposes a letter followed by blanks, and the one after the
  // letter is removed drops the blank in "43 12 30 N". Small letters count too, and without a
  // letter `text` still comes back trimmed.
  text = trim(text);
  if (text.empty()) return 0;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  if (c == 'N' || c == 'S' || c == 'E' || c == 'W') {
    text.remove_suffix(1);
    text = trim(text);
    return c;
  }
  return 0;
}

}  // namespace

std::optional<InputError> parse_latitude(std::string_view text, float& lat, std::string* shown) {
  // `t` is cut down as the letter is taken off; `text` stays whole so that messages quote what was
  // typed.
  std::string_view t = text;
  char h = take_hemisphere(t);
  if (h == 'E' || h == 'W') return InputError{"latitude " + quoted(text) + " ends in " + h + "; use N or S"};
  bool negative = false;
  float v = 0.0f;
  std::string typed;
  if (auto e = parse_position(t, "latitude", v, negative, typed)) return h ? not_a_position("latitude", text) : e;
  // "-43 S" could mean either direction twice over, so the sign and the letter exclude each other
  // even where they agree.
  if (h && negative) return InputError{"latitude " + quoted(text) + " has both a sign and a hemisphere"};
  // `lat` is written before the range and equator checks, so after a refusal it can hold the
  // refused value.
  lat = h == 'S' ? -v : (negative ? -v : v);
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused
  // too.
  if (!(lat >= -90.0f && lat <= 90.0f)) return InputError{"latitude " + quoted(text) + " is not within -90..90"};
  // Every station lies north of the equator: a south latitude is a slip of sign or letter.
  if (lat < 0.0f)
    return InputError{"latitude " + quoted(text) + " is south of the equator; the stations lie north of it: write " +
                      typed + " or " + typed + "N"};
  if (shown) *shown = typed + " N";
  return std::nullopt;
}

std::optional<InputError> parse_longitude(std::string_view text, float& lon_west, std::string* shown) {
  std::string_view t = text;
  char h = take_hemisphere(t);
  if (h == 'N' || h == 'S') return InputError{"longitude " + quoted(text) + " ends in " + h + "; use W or E"};
  bool negative = false;
  float v = 0.0f;
  std::string typed;
  if (auto e = parse_position(t, "longitude", v, negative, typed)) return h ? not_a_position("longitude", text) : e;
  if (h && negative) return InputError{"longitude " + quoted(text) + " has both a sign and a hemisphere"};
  // Zero is let through without sign or letter because Greenwich itself is neither east nor west.
  // "101.25" is refused, and the message offers "-101.25" and "101.25W" in its place.
  if (!h && !negative && v != 0.0f)
    return InputError{"longitude " + quoted(text) +
                      " is east of Greenwich; west longitudes are negative (-" + std::string(trim(t)) +
                      ") or end in W (" + std::string(trim(t)) + "W)"};
  if (h == 'E' && v != 0.0f)
    return InputError{"longitude " + quoted(text) + " is east of Greenwich; the stations lie west of it"};
  // By now a nonzero value has either a minus or a W, so "-101.25" and "101.25W" both store
  // 101.25.
  lon_west = v;  // the magnitude: degrees west, positive
  if (!(lon_west >= 0.0f && lon_west <= 180.0f))
    return InputError{"longitude " + quoted(text) + " is not within 0..180 degrees west"};
  if (shown) *shown = typed + " W";
  return std::nullopt;
}

std::optional<InputError> parse_real(std::string_view text, float& value) {
  if (!parse_float(text, value)) return InputError{quoted(text) + " " + number_problem(text)};
  return std::nullopt;
}

std::optional<InputError> parse_whole(std::string_view text, int& value) {
  std::string_view t = trim(text);
  double d = 0.0;
  // The character filter comes first to keep out forms a real-number reader may accept, such as
  // "1e3" or "5.0". The limit of 1e9 keeps the cast below within a 32-bit int, where an
  // overflowing conversion would be undefined.
  if (t.empty() || t.find_first_not_of("+-0123456789") != std::string_view::npos || !parse_double(t, d) ||
      d < -1e9 || d > 1e9)
    return InputError{quoted(text) + " is not a whole number"};
  value = static_cast<int>(d);
  return std::nullopt;
}

namespace {
std::string lower(std::string_view s) {
  std::string out;
  for (char c : trim(s)) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}
}  // namespace

std::optional<InputError> parse_units(std::string_view text, Units& units) {
  // The qualification matters: inside kelvor::app the bare name finds this function, not the
  // engine's reader.
  std::optional<Units> u = kelvor::parse_units(text);
  if (!u) return InputError{quoted(text) + " is not a unit system: english or metric"};
  units = *u;
  return std::nullopt;
}

std::optional<InputError> parse_station_list(std::string_view text, std::vector<long long>& stations) {
  stations.clear();
  std::size_t start = 0;
  // `<=` rather than `<` gives the text after a last comma its own turn: "6470000," reaches start
  // == size, yields an empty piece and is refused. An empty text is refused in the same way.
  // Without a further comma, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view t = trim(text.substr(start, end - start));
    // Matched by the whole number exactly: a real would round numbers above 2^24.
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string_view::npos)
      return InputError{quoted(text.substr(start, end - start)) + " is not a station number (its digits only)"};
    // At most 18 digits get this far, which always fits a long long, so stoll cannot throw for
    // range.
    stations.push_back(std::stoll(std::string(t)));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<InputError> parse_yes_no(std::string_view text, bool& value) {
  std::string t = lower(text);
  if (t == "yes" || t == "y" || t == "true" || t == "1") {
    value = true;
  } else if (t == "no" || t == "n" || t == "false" || t == "0") {
    value = false;
  } else {
    return InputError{quoted(text) + " is not yes or no"};
  }
  return std::nullopt;
}

std::optional<InputError> parse_real_list(std::string_view text, std::vector<float>& values) {
  values.clear();
  std::size_t start = 0;
  // Same walk as in parse_station_list, so an empty piece reaches parse_real instead of being
  // skipped. "90,67,50" gives three values in the order typed; after an error `values` keeps those
  // read before it.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    float v = 0.0f;
    if (auto e = parse_real(text.substr(start, end - start), v)) return e;
    values.push_back(v);
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<InputError> parse_station(std::string_view text, long long& station) {
  const std::string_view t = trim(text);
  if (t.empty() || t.size() > 15 || t.find_first_not_of("0123456789") != std::string_view::npos)
    return InputError{quoted(text) + " is not a station number (a whole number above zero)"};
  station = std::stoll(std::string(t));
  // With digits only, no sign can occur, so this catches zero in any length ("0", "000"). It
  // matters because 0 in a request's gage fields means that no station was named.
  if (station <= 0) return InputError{quoted(text) + " is not a station number (a whole number above zero)"};
  return std::nullopt;
}

kelvor::Site site_of(const SiteRequest& r) {
  kelvor::Site s;
  s.name = r.id;
  s.units = r.units;
  s.lat = r.lat;
  s.lon_west = r.lon_west;
  s.area = r.area;
  s.shape = r.shape;
  s.slope = r.slope;
  return s;
}

kelvor::Options options_of(const SiteRequest& r) {
  kelvor::Options o;
  o.stations = r.stations;
  o.criterion = r.criterion;
  o.area_only = r.area_only;
  o.variables = r.variables;
  o.exclude = r.exclude;
  o.include = r.include;
  // An empty list leaves the levels that Options starts with; assigning it would leave the run
  // without any.
  if (!r.levels.empty()) o.levels = r.levels;
  return o;
}

std::optional<std::string> request_problem(const SiteRequest& r) {
  // A value of 0 or less is refused rather than read as "unknown" (as the
  // console program's prompt reads it): here unknown is said by leaving both out.
  static const char* UNKNOWN = " (when shape and slope are unknown, leave both out)";
  // The _given flags decide here, not the values, because 0 is also what an untouched field holds.
  // Negating `> 0` refuses a NaN as well.
  if (r.shape_given && !(r.shape > 0.0f)) return std::string("the basin-shape factor must be above zero") + UNKNOWN;
  if (r.slope_given && !(r.slope > 0.0f)) return std::string("the stream slope must be above zero") + UNKNOWN;
  if (r.shape_given != r.slope_given)
    return "give both the basin-shape factor and the stream slope, or neither: the regression uses them together";
  return std::nullopt;
}

std::optional<ValueProblem> request_of_text(const SiteText& v, const RunDefaults& run, SiteRequest& req) {
  // Everything in `req` is replaced, so nothing of an earlier site carries over when a caller
  // reuses the object.
  req = run.base_request();
  req.id = v.id;
  auto problem = [](const char* name, const InputError& e) { return ValueProblem{name, e.message, false}; };
  if (!v.gage.empty())
    if (auto e = parse_station(v.gage, req.gage)) return problem("gage", *e);
  if (!v.near_gage.empty())
    if (auto e = parse_station(v.near_gage, req.near_gage)) return problem("near_gage", *e);
  // Nonzero only if a gage was given, as parse_station refuses 0. A near gage does not lift the
  // requirement: the transfer goes to a site that needs its own position and area.
  if (!req.gage) {
    for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"lat", v.lat}, {"lon", v.lon},
                                      {"area", v.area}})
      if (value.empty()) return ValueProblem{name, "", true};
    if (req.id.empty()) req.id = "SITE";
  }
  // Each flag is set only after its value has been read, so a set flag means the field holds the
  // request's own number.
  if (!v.lat.empty()) {
    if (auto e = parse_latitude(v.lat, req.lat, &req.lat_shown)) return problem("lat", *e);
    req.lat_given = true;
  }
  if (!v.lon.empty()) {
    if (auto e = parse_longitude(v.lon, req.lon_west, &req.lon_shown)) return problem("lon", *e);
    req.lon_given = true;
  }
  if (!v.area.empty()) {
    if (auto e = parse_real(v.area, req.area)) return problem("area", *e);
    req.area_given = true;
  }
  if (!v.shape.empty()) {
    if (auto e = parse_real(v.shape, req.shape)) return problem("shape", *e);
    req.shape_given = true;
  }
  if (!v.slope.empty()) {
    if (auto e = parse_real(v.slope, req.slope)) return problem("slope", *e);
    req.slope_given = true;
  }
  run.apply_defaults(req);
  return std::nullopt;
}

// The site's own fields (id, position, area, shape, slope, gages) keep their initial values, with
// every _given flag false. A run setting added to RunDefaults has to be copied here to reach the
// sites.
SiteRequest RunDefaults::base_request() const {
  SiteRequest r;
  r.units = units;
  r.stations = stations;
  r.criterion = criterion;
  r.area_only = area_only;
  r.variables = variables;
  r.exclude = exclude;
  r.include = include;
  r.levels = levels;
  r.weighting = weighting;
  r.regional_skew_mse = regional_skew_mse;
  r.transfer_rule = transfer_rule;
  r.transfer_weight = transfer_weight;
  return r;
}

void RunDefaults::apply_defaults(SiteRequest& r) const {
  // A default-built Options supplies the numbers, so they are not repeated here. Zero counts as
  // unset; a caller that must keep a written 0 has to restore it afterwards, as request_of_row
  // does.
  const kelvor::Options engine;
  if (r.stations == 0) r.stations = engine.stations;
  if (r.criterion == 0) r.criterion = engine.criterion;
}

const char* variables_name(kelvor::Variables v) { return v == kelvor::Variables::same ? "same" : "stepwise"; }
const char* weighting_name(kelvor::Weighting w) {
  return w == kelvor::Weighting::covariance ? "covariance" : "independent";
}

// The match is exact, in small letters and without trimming, unlike parse_yes_no; these words are
// the ones variables_name gives back.
std::optional<kelvor::Variables> variables_of(std::string_view text) {
  if (text == "stepwise") return kelvor::Variables::stepwise;
  if (text == "same") return kelvor::Variables::same;
  return std::nullopt;
}

std::optional<kelvor::Weighting> weighting_of(std::string_view text) {
  if (text == "covariance") return kelvor::Weighting::covariance;
  if (text == "independent") return kelvor::Weighting::independent;
  return std::nullopt;
}

std::string placed_in_table(const std::string& message, int first_row) {
  const std::string mark = std::string(TABLE_SOURCE) + ", line ";
  if (message.rfind(mark, 0) != 0) {
    std::string out = message;
    // The search restarts from the beginning after each replacement; it ends because the inserted
    // words do not contain the mark.
    for (std::size_t at = out.find(TABLE_SOURCE); at != std::string::npos; at = out.find(TABLE_SOURCE))
      out.replace(at, 1, "the sites table");
    return out;
  }
  std::size_t end = mark.size();
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  const std::string digits = message.substr(mark.size(), end - mark.size());
  const long long line = digits.empty() || digits.size() > 18 ? 0 : std::stoll(digits);
  return (line == 0 ? std::string("the sites table") : "row " + std::to_string(line - 1 + first_row)) +
         message.substr(end);
}

}  // namespace kelvor::app
