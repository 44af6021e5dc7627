// The transfer near a gage validated on pairs of stations on one stream,
// against the generator's truth: on independent basins (the bundled data)
// the old area-ratio rule loses to the regional estimate, on nested basins
// the weighted rule beats it; and the validation's rows are what the
// library's own transfer gives on the database without the held station.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kelvor/gaged.h"
#include "support/run_command.h"
#include "validation/pairs.h"

namespace kv = kelvor::detail::validation;
using namespace testing_support;

namespace {

const std::string GEN = (fs::path(KELVOR_BINARY).parent_path() / "gen_morva_data").string();
const std::string CLI = "'" KELVOR_CLI "'";

struct DataSet {
  kelvor::Database db;
  std::vector<kv::StationPair> pairs;
  kv::Truth truth;
};

// A generated data set with its pairs and truth, read straight from the
// generator's files.
DataSet generate(const fs::path& dir, const std::string& options) {
  const std::string cmd = "'" + GEN + "' '" + dir.string() + "' --truth '" + (dir / "truth.csv").string() +
                          "' --pairs '" + (dir / "pairs.csv").string() + "' " + options + " > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  kelvor::LoadOutcome l = kelvor::load_database(dir.string(), kelvor::Units::english);
  EXPECT_TRUE(l.database);
  DataSet d{*l.database, {}, {}};
  std::ifstream p(dir / "pairs.csv");
  std::string line;
  std::getline(p, line);
  while (std::getline(p, line)) {
    kv::StationPair s;
    char comma = 0;
    std::istringstream f(line);
    f >> s.upstream >> comma >> s.downstream;
    d.pairs.push_back(s);
  }
  std::ifstream t(dir / "truth.csv");
  std::getline(t, line);
  while (std::getline(t, line)) {
    std::istringstream f(line);
    std::string v;
    std::getline(f, v, ',');
    const long long station = std::stoll(v);
    std::array<double, kelvor::N_INTERVALS> q{};
    for (double& x : q) {
      std::getline(f, v, ',');
      x = std::stod(v);
    }
    d.truth[station] = q;
  }
  return d;
}

kelvor::GageOptions rule(kelvor::TransferRule r) {
  kelvor::GageOptions o;
  o.transfer_rule = r;
  return o;
}

double pooled_difference(const kv::PairsOutcome& o, double& se) {
  const kv::PairSummary& p = o.summary.back();
  EXPECT_EQ(p.T, 0);
  EXPECT_EQ(p.n, p.n_truth);
  se = p.se_difference_truth;
  return p.rmse_transfer_truth - p.rmse_regional_truth;
}

TEST(TransferPairs, AreaRatioRuleLosesOnIndependentBasinsWeightedRuleWinsOnNestedOnes) {
  ScratchDir dir;
  fs::create_directories(dir.path / "independent");
  fs::create_directories(dir.path / "nested");
  const DataSet ind = generate(dir.path / "independent", "");
  const DataSet nest = generate(dir.path / "nested", "--nested --flood-seed 1");
  ASSERT_GT(ind.pairs.size(), 400u);
  ASSERT_EQ(ind.pairs.size(), nest.pairs.size());  // the same stations on the same streams
  double se = 0.0;

  // The reported fault: on the bundled data the old rule is worse than the
  // regional estimate, beyond two paired standard errors (measured +0.0155,
  // SE 0.0037).
  const kv::PairsOutcome old_ind = kv::validate_pairs(ind.db, ind.pairs, rule(kelvor::TransferRule::area_ratio), 4,
                                                      ind.truth);
  const double d_old = pooled_difference(old_ind, se);
  EXPECT_GT(d_old, 2.0 * se) << "SE " << se;
  EXPECT_EQ(old_ind.verdict, kv::PairsOutcome::Verdict::worse);

  // On nested basins (flood seed 1) the weighted rule beats the regional
  // estimate beyond two paired standard errors (measured -0.0054, SE 0.0018;
  // over 10 seeds -0.0049 to -0.0072), and the old rule.
  const kv::PairsOutcome new_nest = kv::validate_pairs(nest.db, nest.pairs, rule(kelvor::TransferRule::weighted), 4,
                                                       nest.truth);
  const kv::PairsOutcome old_nest = kv::validate_pairs(nest.db, nest.pairs, rule(kelvor::TransferRule::area_ratio), 4,
                                                       nest.truth);
  const double d_new = pooled_difference(new_nest, se);
  EXPECT_LT(d_new, -2.0 * se) << "SE " << se;
  EXPECT_EQ(new_nest.verdict, kv::PairsOutcome::Verdict::better);
  EXPECT_LT(new_nest.summary.back().rmse_transfer_truth, old_nest.summary.back().rmse_transfer_truth);
  // The pairs' own weight: residuals shared upstream show on nested basins
  // and hardly on independent ones (measured 0.52..0.78 and 0.06..0.34 over
  // 10 seeds).
  EXPECT_GT(new_nest.best_weight, old_ind.best_weight + 0.2);
  EXPECT_NE(kv::verdict_line(new_nest).find("support the transfer"), std::string::npos);
}

TEST(TransferPairs, RowsAreTheLibrarysTransferWithoutTheHeldStation) {
  const kelvor::LoadOutcome l = kelvor::load_database(std::string(KELVOR_SOURCE_DIR) + "/data", kelvor::Units::english);
  ASSERT_TRUE(l.database);
  const kelvor::Database& db = *l.database;
  // Two pairs from the generator's list of the bundled data (ratios 0.5..1).
  ScratchDir dir;
  const DataSet d = generate(dir.path, "");
  const std::vector<kv::StationPair> pairs = {d.pairs[3], d.pairs[100]};
  const kelvor::GageOptions o;
  const kv::PairsOutcome out = kv::validate_pairs(db, pairs, o, 2);
  ASSERT_EQ(out.rows.size(), 2u * 2u * 6u);
  double xy = 0, xx = 0, st = 0, sr = 0;
  int n = 0;
  for (const kv::PairRow& r : out.rows) {
    ASSERT_TRUE(r.ok()) << r.error;
    const kelvor::Database without = db.without({r.held});
    const kelvor::TransferResult tr =
        kelvor::transfer_from_gage(without, kelvor::site_of_station(db, db.row_of(r.held)), r.gage, o);
    ASSERT_TRUE(tr.ok());
    for (const kelvor::PoolStation& p : tr.regional.pool) ASSERT_NE(static_cast<long long>(p.station), r.held);
    const std::size_t t = static_cast<std::size_t>(&r - out.rows.data()) % 6;
    EXPECT_EQ(r.regional_log, static_cast<double>(tr.regional.intervals[t].log_estimate));
    EXPECT_EQ(r.transferred_log, std::log10(tr.intervals[t].transferred));
    EXPECT_EQ(r.applied, tr.intervals[t].applied);
    EXPECT_EQ(r.at_site_log, static_cast<double>(db.value(db.row_of(r.held), kelvor::LOG_Q2 + static_cast<int>(t))));
    if (!r.applied) continue;
    const double x = (1.0 - 2.0 * std::fabs(r.area_ratio - 1.0)) * r.gage_log_ratio;
    xy += x * (r.at_site_log - r.regional_log);
    xx += x * x;
    st += (r.transferred_log - r.at_site_log) * (r.transferred_log - r.at_site_log);
    sr += (r.regional_log - r.at_site_log) * (r.regional_log - r.at_site_log);
    ++n;
  }
  ASSERT_GT(n, 0);
  EXPECT_NEAR(out.best_weight, xy / xx, 1e-12);
  EXPECT_NEAR(out.summary.back().rmse_transfer, std::sqrt(st / n), 1e-12);
  EXPECT_NEAR(out.summary.back().rmse_regional, std::sqrt(sr / n), 1e-12);
  EXPECT_EQ(out.summary.back().n, n);
}

TEST(TransferPairs, ABadPairsFileIsRefusedNamingWhatAndWhere) {
  ScratchDir dir;
  const std::string data = " --data '" KELVOR_SOURCE_DIR "/data'";
  // Stations of the bundled data: 6105900 (1.50 log area), 6111800, and two
  // on one stream with the ratio the database gives.
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  };
  const Case cases[] = {
      {"no column", "station,other\n6105900,6111800\n", "no column \"upstream\""},
      {"not a station", "upstream,downstream\n6105900,61x\n", "line 2"},
      {"unknown", "upstream,downstream\n6105900,1234567\n", "station 1234567 is not in the database"},
      {"itself", "upstream,downstream\n6105900,6105900\n", "with itself"},
      {"repeated", "upstream,downstream\n6105900,6111800\n6111800,6105900\n", "repeats that of line 2"},
      {"wrong ratio", "upstream,downstream,area_ratio\n6105900,6111800,0.3\n", "are the station numbers right?"},
      {"no pair", "upstream,downstream\n", "no pair of stations"},
      {"unclosed quote", "upstream,downstream\n\"6105900,6111800\n", "pairs.csv, line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit_file(dir.path / "pairs.csv", c.text);
    const CommandRun r = run_in(dir.path, CLI + " cv --pairs pairs.csv" + data);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--pairs"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // A pipe is refused unopened (no writer would ever come), as is a folder.
  ASSERT_EQ(mkfifo((dir.path / "pipe.csv").c_str(), 0600), 0);
  fs::create_directory(dir.path / "folder.csv");
  for (const char* name : {"pipe.csv", "folder.csv", "missing.csv"}) {
    const CommandRun r = run_in(dir.path, CLI + " cv --pairs " + name + data);
    EXPECT_EQ(r.status, 2) << name << ": " << r.err;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
  // Only near a gage does estimate take pairs.
  spit_file(dir.path / "pairs.csv", "upstream,downstream\n6105900,6111800\n");
  const CommandRun r = run_in(dir.path, CLI + " estimate --lat 44.5 --lon -101 --area 50 --pairs pairs.csv" + data);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("only with --near-gage"), std::string::npos) << r.err;
}

}  // namespace
