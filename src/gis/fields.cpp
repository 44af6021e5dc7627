/*
 * Builds the list of output fields of a site layer from the prediction levels asked for, checks
 * that list against a shapefile's naming limits and prints it as a Markdown table. result_fields
 * makes the list, and the other two public functions take it as it stands, so a field added there
 * reaches both the check and the table. Each level passes through level_name or shp_level, which
 * keeps its two spellings in step. A list that breaks the shapefile limits is still built without
 * complaint: shapefile_problem has to be called to learn of it.
 */
#include "gis/fields.h"

#include <cctype>
#include <cstdio>
#include <set>

#include "kelvor/constants.h"

namespace kelvor::gis {

namespace {

// "90", "99.5" as in the long rows' column names, and "99p5" in a shapefile
// name, where a point may not stand.
std::string level_name(float level) {
  char buf[32];
  // Six significant digits with trailing zeros dropped: the float nearest 99.9, about 99.9000015,
  // still reads 99.9. Levels that differ only beyond the sixth digit therefore get one name.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(level));
  return buf;
}

std::string shp_level(float level) {
  std::string s = level_name(level);
  for (char& c : s)
    if (c == '.') c = 'p';
  return s;
}

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<ResultField> result_fields(const std::vector<float>& levels, bool gaged) {
  using T = LayerField::Type;
  // The order here is the order of the columns: by interval first, then by level within it. With
  // one level an interval gives four fields, and `gaged` adds six more for it in a second pass,
  // before the fields of the site as a whole.
  std::vector<ResultField> f;
  for (int t : kelvor::RECURRENCE_INTERVALS) {
    const std::string ts = std::to_string(t);
    f.push_back({"estimate_" + ts, "Q" + ts, T::real, t, "estimate", "the " + ts + "-year peak"});
    f.push_back({"se_percent_" + ts, "SE" + ts, T::real, t, "se_percent",
                 "its standard error of prediction, percent"});
    for (float l : levels) {
      const std::string ln = level_name(l);
      f.push_back({"lower" + ln + "_" + ts, "L" + shp_level(l) + "_" + ts, T::real, t, "lower" + ln,
                   "lower " + ln + "-percent prediction limit"});
      f.push_back({"upper" + ln + "_" + ts, "U" + shp_level(l) + "_" + ts, T::real, t, "upper" + ln,
                   "upper " + ln + "-percent prediction limit"});
    }
  }
  // At and near a gage, the figures an engineer sizes by: the gage's own
  // record, the regional estimate without it, their weighting (with its
  // limits) and, near a gage, the estimate carried to the site. The site's
  // station columns stay the layer's own attributes.
  if (gaged)
    for (int t : kelvor::RECURRENCE_INTERVALS) {
      const std::string ts = std::to_string(t);
      f.push_back({"at_site_" + ts, "AS_" + ts, T::real, t, "at_site",
                   "at a gage: the " + ts + "-year peak of the gage's own record"});
      f.push_back({"regional_" + ts, "REG_" + ts, T::real, t, "regional",
                   "at a gage: the regional estimate without the gage"});
      f.push_back({"weighted_" + ts, "WTD_" + ts, T::real, t, "weighted",
                   "at a gage: the weighted estimate of the two"});
      for (float l : levels) {
        const std::string ln = level_name(l);
        f.push_back({"weighted_lower" + ln + "_" + ts, "WL" + shp_level(l) + "_" + ts, T::real, t,
                     "weighted_lower" + ln, "at a gage: lower " + ln + "-percent limit of the weighted estimate"});
        f.push_back({"weighted_upper" + ln + "_" + ts, "WU" + shp_level(l) + "_" + ts, T::real, t,
                     "weighted_upper" + ln, "at a gage: upper " + ln + "-percent limit of the weighted estimate"});
      }
      f.push_back({"transferred_" + ts, "TRF_" + ts, T::real, t, "transferred",
                   "near a gage: the site's estimate with the gage's correction carried to it"});
    }
  // Not "units" nor "criterion": a site layer may hold those as per-site options.
  f.push_back({"q_units", "Q_UNITS", T::text, 0, "units", "english or metric: the units of the peaks"});
  f.push_back({"n_stations", "NSTATIONS", T::small, 0, "n_stations", "stations in the pool"});
  // Only the field is renamed; its value still comes from the long rows' `criterion` column.
  f.push_back({"pool_criterion", "POOL_CRIT", T::small, 0, "criterion", "the criterion the pool was selected by"});
  f.push_back({"outside_extent", "OUTEXTENT", T::small, 0, "outside_extent",
               "1 when the site lies outside the stations' extent"});
  f.push_back({"warnings", "WARNINGS", T::text, 0, "", "every warning of the site, joined by \"; \""});
  f.push_back({"error", "ERROR", T::text, 0, "error", "why the site has no estimate (empty when it has)"});
  return f;
}

std::optional<std::string> shapefile_problem(const std::vector<ResultField>& fields) {
  std::set<std::string> seen;
  for (const ResultField& f : fields) {
    // The weighted limits have the longest names. Level 99.5 at T = 100 gives WL99p5_100, exactly
    // 10 characters; 99.95 gives WL99p95_100, which is 11 and refused.
    if (f.shp_name.size() > 10)
      return "the field " + f.name + " would be named " + f.shp_name +
             " in a shapefile, beyond its 10 characters: give --levels with fewer decimals, or write a "
             "GeoPackage";
    // Compared without regard to case. Giving 90 twice makes L90_ names that repeat, and the first
    // repeat is reported.
    if (!seen.insert(upper(f.shp_name)).second)
      return "two fields would both be named " + f.shp_name + " in a shapefile: give other --levels, or write a "
             "GeoPackage";
  }
  return std::nullopt;
}

std::string field_table(const std::vector<ResultField>& fields) {
  std::string s = "| field | in a shapefile | T | meaning |\n|---|---|---|---|\n";
  // A field with T = 0 belongs to no interval, so its T cell stays empty instead of showing 0.
  for (const ResultField& f : fields)
    s += "| " + f.name + " | " + f.shp_name + " | " + (f.T ? std::to_string(f.T) : std::string("")) + " | " +
         f.meaning + " |\n";
  return s;
}

}  // namespace kelvor::gis
