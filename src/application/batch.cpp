#include "application/batch.h"

#include <vector>

#include "parallel/worker_pool.h"

using namespace kelvor::detail;

namespace kelvor::app {

namespace {

// A row while it is in the window.
struct Slot {
  BatchItem item;
  SiteRequest req;
  const kelvor::Database* db = nullptr;  // found by the reading thread; workers only read it
  bool ready = false;                    // the outcome is already known (a row error)
};

// The reading of a row on the reading thread: its request and database, or
// the outcome that is already known (a row that cannot be read or used).
void read_row(const CsvTable& table, const CsvRow& row, const SiteColumns& cols, const RunDefaults& run,
              const DatabaseFor& database, Slot& s) {
  SiteOutcome& o = s.item.outcome;
  s.item.line = row.line;
  if (auto e = request_of_row(table, row, cols, run, s.req)) {
    o.id = cols.id < row.fields.size() ? row.fields[cols.id] : "";
    o.error = e->message;
    o.error_code = kelvor::code_name(e->code);
    o.error_stage = "input";
    o.status = Status::refused;
    s.ready = true;
    return;
  }
  s.db = database(s.req.units, o);
  if (!s.db) {
    o.id = s.req.id;
    o.error = table.source + ", line " + std::to_string(s.item.line) + ": " + o.error;
    o.status = Status::refused;
    s.ready = true;
  }
}

// The run of a row that was read, on a worker: its error placed by line.
void run_row_read(const CsvTable& table, Slot& s) {
  if (s.ready) return;
  s.item.outcome = run_site(s.req, *s.db);
  SiteOutcome& o = s.item.outcome;
  if (o.status != Status::ok) o.error = table.source + ", line " + std::to_string(s.item.line) + ": " + o.error;
}

}  // namespace

SiteOutcome run_row(const CsvTable& table, const CsvRow& row, const SiteColumns& cols, const RunDefaults& run,
                    const DatabaseFor& database) {
  Slot s;
  read_row(table, row, cols, run, database, s);
  run_row_read(table, s);
  return std::move(s.item.outcome);
}

RowSource rows_of(const CsvTable& table) {
  std::size_t next = 0;
  return [&table, next](CsvRow& row, CsvRowFault&) mutable {
    if (next >= table.rows.size()) return CsvReader::Next::end;
    row = table.rows[next++];
    return CsvReader::Next::row;
  };
}

BatchCounts run_batch(const CsvTable& table, const SiteColumns& cols, const RowSource& rows, const RunDefaults& run,
                      const DatabaseFor& database, int threads, const BatchHooks& hooks, std::size_t known_rows) {
  parallel::WorkerPool pool(parallel::thread_count(threads, known_rows));
  std::vector<Slot> slots(pool.size() * ROWS_IN_FLIGHT_PER_THREAD);
  BatchCounts counts;
  std::size_t index = 0;

  auto read = [&](std::size_t k) {
    Slot& s = slots[k];
    s = Slot{};
    s.item.index = index;
    CsvRow row;
    CsvRowFault fault;
    const CsvReader::Next got = rows(row, fault);
    if (got == CsvReader::Next::end) return false;
    ++index;
    SiteOutcome& o = s.item.outcome;
    if (got == CsvReader::Next::bad_row) {
      // One unreadable row spoils that row only.
      CsvRow at;
      at.line = fault.line;
      s.item.line = fault.line;
      o.error = csv_error_at(table, at, fault.field, fault.what).what();
      o.error_code = kelvor::code_name(kelvor::ErrorCode::options);
      o.error_stage = "input";
      o.status = Status::refused;
      s.ready = true;
      return true;
    }
    read_row(table, row, cols, run, database, s);
    return true;
  };
  auto work = [&](std::size_t k) {
    Slot& s = slots[k];
    run_row_read(table, s);
    if (!s.ready) {
      s.item.request = &s.req;
      s.item.database = s.db;
    }
    if (hooks.prepare) hooks.prepare(s.item);
  };
  auto write = [&](std::size_t k) {
    Slot& s = slots[k];
    ++counts.rows;
    counts.failed += s.item.outcome.status != Status::ok ? 1 : 0;
    if (hooks.deliver) hooks.deliver(s.item);
    s = Slot{};
  };
  parallel::ordered_stream(pool, slots.size(), read, work, write, [&](std::size_t done) {
    if (hooks.progress) hooks.progress(done);
  });
  return counts;
}

}  // namespace kelvor::app
