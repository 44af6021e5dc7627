/*
 * Turns a layer's attributes into a sites table header and each feature into a row of the same
 * shape, so that code made for CSV sites can take either. Both sides keep one order: the
 * attributes, then lat, lon and, where no column is the id, the feature's number.
 */
#include "gis/site_table.h"

#include <algorithm>
#include <cctype>

#include "application/results.h"

namespace kelvor::gis {

using namespace kelvor::detail;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

LayerTable layer_table(const std::vector<LayerField>& fields, const std::map<std::string, std::string>& mapped,
                       const std::string& source) {
  LayerTable t;
  t.table.source = source;
  for (const LayerField& f : fields) {
    const std::string name = lower(f.name);
    std::string column = f.name;
    if (auto m = mapped.find(name); m != mapped.end()) {
      column = m->second;
    } else {
      const bool taken = std::any_of(mapped.begin(), mapped.end(), [&](const auto& m) { return m.second == name; });
      // With site_no mapped to id, a layer's own ID attribute gets an empty header. The column
      // itself remains, because feature_row copies the values by position.
      if (taken || name == "lat" || name == "lon") column = "";  // stands aside
    }
    t.table.header.push_back(column);
  }
  t.table.header.push_back("lat");
  t.table.header.push_back("lon");
  // Asked after the loop, so an attribute mapped to id counts as well.
  t.own_id = !find_column(t.table, "id");
  if (t.own_id) t.table.header.push_back("id");
  t.cols = kelvor::app::site_columns(t.table);
  return t;
}

CsvReader::Next feature_row(const LayerTable& t, const SiteFeature& f, CsvRow& row, CsvRowFault& fault) {
  row.line = f.number;
  row.fields = f.values;
  // The point in the database's system, as the 32-bit value the engine takes.
  row.fields.push_back(f.problem.empty() ? kelvor::app::shortest(static_cast<float>(f.lat)) : "");
  row.fields.push_back(f.problem.empty() ? kelvor::app::shortest(static_cast<float>(f.lon)) : "");
  if (t.own_id) row.fields.push_back(std::to_string(f.fid));
  if (f.problem.empty()) return CsvReader::Next::row;
  fault.line = f.number;
  // Blaming the lat column gives the message the wording that name_feature strips.
  fault.field = *t.cols.lat;
  fault.what = f.problem;
  return CsvReader::Next::bad_row;
}

void name_feature(std::string& message, const std::string& source, std::size_t number) {
  const std::string line = source + ", line " + std::to_string(number);
  if (message.compare(0, line.size(), line) != 0) return;
  std::string rest = message.substr(line.size());
  // A feature without a usable point is placed by the feature alone.
  const std::string at_position = ", column \"lat\": ";
  if (rest.compare(0, at_position.size(), at_position) == 0) rest = ": " + rest.substr(at_position.size());
  message = source + ", feature " + std::to_string(number) + rest;
}

}  // namespace kelvor::gis
