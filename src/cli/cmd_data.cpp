// kelvor check, kelvor export, kelvor import: bring your own stations.
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "dataset/check.h"
#include "dataset/transfer.h"
#include "text/csv.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

struct DataOptions {
  std::string data;
  std::string output;
  std::string concurrent;
  std::string stations;
  std::string periods;
  std::string out_dir;
};

int run_check(const DataOptions& o) {
  std::string dir = resolve_data_dir(o.data);
  dataset::CheckResult r = dataset::check_folder(dir);
  for (const dataset::Finding& f : r.findings) std::printf("%s\n", dataset::format_finding(f).c_str());
  std::printf("%s: %s\n", dir.c_str(), dataset::verdict(r).c_str());
  std::fflush(stdout);
  return r.usable() ? EXIT_OK : EXIT_FAILED;
}

int run_export(const DataOptions& o) {
  std::string dir = resolve_data_dir(o.data);
  dataset::CheckResult r = dataset::check_folder(dir);
  if (!r.usable())
    throw Failure("the data set in '" + dir + "' is not usable (" + dataset::verdict(r) +
                  "); run 'kelvor check --data " + dir + "' for the list");
  OutputFile stations(o.output);
  stations.write(dataset::export_stations_csv(r));
  std::unique_ptr<OutputFile> matrix;
  if (!o.concurrent.empty()) {
    matrix = std::make_unique<OutputFile>(o.concurrent);
    matrix->write(dataset::export_matrix_csv(r));
  }
  stations.commit();
  if (matrix) matrix->commit();
  return EXIT_OK;
}

// Two files replaced together: both written to temporaries beside them, then
// both renamed. A failure before the renames leaves the folder as it was.
void write_pair(const std::string& dir, const std::string& name_a, const std::string& text_a,
                const std::string& name_b, const std::string& text_b) {
  struct Temp {
    std::string target, temp;
    bool renamed = false;
    ~Temp() {
      if (!temp.empty() && !renamed) ::unlink(temp.c_str());
    }
  };
  Temp t[2];
  const std::string* texts[2] = {&text_a, &text_b};
  const std::string names[2] = {name_a, name_b};
  mode_t mask = ::umask(0);
  ::umask(mask);
  for (int k = 0; k < 2; ++k) {
    t[k].target = dir + "/" + names[k];
    std::string pattern = dir + "/." + names[k] + ".tmp.XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw Failure("cannot write '" + t[k].target + "': " + std::strerror(errno));
    t[k].temp = pattern;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      ::close(fd);
      throw Failure("cannot write '" + t[k].target + "': " + std::strerror(errno));
    }
    bool ok = std::fwrite(texts[k]->data(), 1, texts[k]->size(), f) == texts[k]->size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw Failure("cannot write '" + t[k].target + "': " + std::strerror(errno));
    ::chmod(t[k].temp.c_str(), 0666 & ~mask);
  }
  for (int k = 0; k < 2; ++k) {
    if (std::rename(t[k].temp.c_str(), t[k].target.c_str()) != 0)
      throw Failure("cannot write '" + t[k].target + "': " + std::strerror(errno));
    t[k].renamed = true;
  }
}

int run_import(const DataOptions& o) {
  dataset::ImportInput in;
  try {
    in.stations_text = read_text_file(o.stations);
    in.stations_name = o.stations;
    if (!o.periods.empty()) {
      in.periods_text = read_text_file(o.periods);
      in.periods_name = o.periods;
    } else {
      in.matrix_text = read_text_file(o.concurrent);
      in.matrix_name = o.concurrent;
    }
  } catch (const CsvError& e) {
    throw Failure(e.what());
  }
  dataset::ImportResult r;
  try {
    r = dataset::build_import(in);
  } catch (const dataset::ImportError& e) {
    for (const std::string& p : e.problems) print_error(p);
    throw Failure("import refused: nothing was written to '" + o.out_dir + "'");
  }
  for (const std::string& w : r.warnings) print_warning(w);
  std::error_code ec;
  if (!fs::is_directory(o.out_dir, ec)) {
    fs::create_directories(o.out_dir, ec);
    if (ec) throw Failure("cannot create the folder '" + o.out_dir + "': " + ec.message());
  }
  write_pair(o.out_dir, "mv664.dat", r.mv664, "rec664.txt", r.rec664);
  std::printf("%s: wrote mv664.dat (%zu stations) and rec664.txt\n", o.out_dir.c_str(), r.stations);
  return EXIT_OK;
}

}  // namespace

void add_data_commands(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<DataOptions>();

  CLI::App* check = app.add_subcommand("check", "Check a station data set as the program reads it");
  check->footer(
      "Reads mv664.dat, rec664.txt and kelvor_info.txt as the program reads them.\n"
      "Every problem is listed with its file, line and field, then a one-line verdict.\n"
      "Exit status 0 when the set is usable (warnings alone keep 0), 1 when it is not.\n\n"
      "Example:\n  kelvor check --data mydata");
  check->add_option("--data", o->data, "Folder holding mv664.dat and rec664.txt (default: the working folder, "
                                       "else the bundled data set)");
  commands.add(check, [o] { return run_check(*o); });

  CLI::App* exp = app.add_subcommand("export", "Write the station database as CSV in natural units");
  exp->footer(
      "One row per station, with the columns\n"
      "station,lat,lon,years,area_sqmi,map_in,p224_in,slope_ftmi,shape,q2,q5,q10,q25,q50,q100,c2,c25,c100\n"
      "(decimal degrees, west longitudes negative), and optionally the full concurrent-record matrix.\n\n"
      "Example:\n  kelvor export --data data -o stations.csv --concurrent matrix.csv");
  exp->add_option("--data", o->data, "Folder holding mv664.dat and rec664.txt");
  exp->add_option("-o,--output", o->output, "Station CSV to write ('-' for standard output)")->required();
  exp->add_option("--concurrent", o->concurrent, "Also write the concurrent years of record as a matrix CSV");
  commands.add(exp, [o] { return run_export(*o); });

  CLI::App* imp = app.add_subcommand("import", "Write mv664.dat and rec664.txt from station CSV files");
  imp->footer(
      "Writes mv664.dat and rec664.txt into a folder from a station CSV (the columns of 'kelvor export')\n"
      "and either a periods CSV (station,begin,end or station,year: the concurrent years are counted\n"
      "year by year) or a matrix CSV (as 'kelvor export --concurrent' writes it). Nothing is written\n"
      "when any row is refused; the two files replace those in the folder together.\n\n"
      "Example:\n  kelvor import stations.csv --periods periods.csv --out mydata\n"
      "  kelvor check --data mydata");
  imp->add_option("stations", o->stations, "Station CSV")->required();
  auto* periods = imp->add_option("--periods", o->periods, "Years of record: station,begin,end or station,year");
  auto* matrix = imp->add_option("--concurrent", o->concurrent, "Concurrent years of record as a matrix CSV");
  periods->excludes(matrix);
  matrix->excludes(periods);
  imp->add_option("--out", o->out_dir, "Folder to write mv664.dat and rec664.txt into (created if missing)")
      ->required();
  commands.add(imp, [o, imp] {
    if (o->periods.empty() && o->concurrent.empty())
      throw UsageError("import: give --periods PERIODS.csv or --concurrent MATRIX.csv");
    (void)imp;
    return run_import(*o);
  });
}

}  // namespace cli
