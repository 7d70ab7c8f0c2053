// Loading and auto-arranging a large project, against the same rows read by
// plain prepared statements in the same run.
//
// The project: 200 generator cards, each with two batches (2 and 3 aspect
// ratios), so 400 batches and 1,000 result cards, and 100 image cards.
//
//   BM_PlainRead      the five queries of a project load, every column copied
//                     into plain values (no record building, no JSON parsing)
//   BM_LoadProject    WorkspaceStore::load_project
//   BM_AutoArrange    WorkspaceStore::auto_arrange_project (load, layout, save
//                     of 1,300 positions in one transaction, load again)
//   BM_Ratios         the three interleaved in one loop; counters
//                     load_over_plain and arrange_over_load
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/canvas.hpp"
#include "model/generator_card_params.hpp"
#include "workspace/core/store.hpp"
#include "workspace/ledger/ledger.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {
namespace {

// BM_LoadProject compares the number of result cards with a literal 1000, which is this count
// times five, so changing kGenerators alone makes that benchmark report an error.
constexpr int kGenerators = 200;
constexpr int kImages = 100;

// One populated store shared by all the benchmarks here. The auto-arrange runs save new positions
// into it, so whichever benchmark follows them reads arranged positions rather than the ones
// fill() inserted, while the row counts stay as they were.
struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<WorkspaceStore> store;
  std::string project_id;

  Fixture() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("vantoro_bench_" + std::to_string(rd()));
    auto opened = WorkspaceStore::open(dir / "data", dir / "assets");
    if (!opened) {
      std::fprintf(stderr, "open failed: %s\n", opened.error().message.c_str());
      std::exit(1);
    }
    store = std::move(*opened);
    auto project = store->create_project("基准工程");
    if (!project) std::exit(1);
    project_id = project->project.id;
    fill();
  }
  ~Fixture() {
    // The fixture gives up its reference to the store before the directory is deleted, so that it
    // no longer holds the database there. The error_code form of remove_all reports a failed
    // deletion through ec instead of throwing, since an exception leaving a destructor would end
    // the process.
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Writes the rows with direct SQL in one transaction, each generator before its batches and each
  // batch before its results. The INSERT statements name no columns, so their values must match
  // the tables' column order and count; a schema change has to be repeated here.
  void fill() {
    GeneratorCardParams params = default_generator_card_params();
    params.ref_image_source = (dir / "data" / "uploads" / "img_0123456789abcdef0123456789abcdef.png").string();
    params.ref_template_title = "手绘数据故事四宫格";
    params.persona_image_path = (dir / "data" / "personas" / "per_0123456789abcdef0123456789abcdef.png").string();
    params.main_title = "如何用数据讲好你的故事";
    params.sub_title = "分享20个常用数据动态图";
    params.custom_logo_paths = {"/builtin/logos/logo_doubao.png", "/builtin/logos/logo_feishu.png"};
    params.selected_logo_ids = {"logo_doubao", "logo_feishu"};
    params.aspect_ratios = {"3:4", "16:9", "9:16"};
    // Every card and every batch snapshot has a text of its own.
    auto params_json = [&](const std::string& tag) {
      GeneratorCardParams p = params;
      p.main_title += " " + tag;
      return to_json_text(p);
    };

    auto guard = store->lock_conn();
    if (!guard) std::exit(1);
    auto& conn = guard->conn();
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) std::exit(1);
    auto check = [](auto r) {
      if (!r) {
        std::fprintf(stderr, "fill failed: %s\n", r.error().message.c_str());
        std::exit(1);
      }
    };
    // Grows by one with each inserted row, so every row has its own timestamp and sorting on
    // created_at has no ties. The 1,700 rows use 1700000000 to 1700001699. Where a placeholder
    // such as ?6 stands twice, one bound value fills both columns, so t advances only once.
    std::int64_t t = 1'700'000'000;
    for (int g = 0; g < kGenerators; ++g) {
      const std::string gid = "gen_" + std::to_string(g);
      // Generators stand in one column, 800 apart: g = 2 gives x = 80 and y = 80 + 1600 = 1680.
      check(
          conn.execute("INSERT INTO generator_cards VALUES (?1, ?2, 'viral_cover_recreate_v1', NULL, ?3, ?4, ?5, "
                       "?6, ?6)",
                       gid, project_id, 80.0, 80.0 + 800.0 * g, params_json(gid), t++));
      for (int b = 0; b < 2; ++b) {
        const std::string bid = gid + "_b" + std::to_string(b);
        check(
            conn.execute("INSERT INTO generation_batches VALUES (?1, ?2, ?3, 'viral_cover_recreate_v1', 1, ?4, "
                         "'2K', 'gpt-image-2-6/sunburst-image-to-image', '2K', ?5, ?6, ?7)",
                         bid, project_id, gid, b + 1, std::string(600, 'p'), params_json(bid), t++));
        const int ratios = b == 0 ? 2 : 3;
        for (int r = 0; r < ratios; ++r) {
          const std::string rid = bid + "_r" + std::to_string(r);
          // Results run to the right of their generator, 312 apart, with the second batch 564
          // lower. For g = 1, b = 1, r = 2 that is x = 556 + 624 = 1180 and y = 80 + 800 + 564 =
          // 1444, still above the next generator at 1680.
          check(conn.execute(
              "INSERT INTO result_cards VALUES (?1, ?2, ?3, ?4, ?5, '3:4', '如何用数据讲好你的故事', ?6, ?7, 1, 3, "
              "'succeeded', 'task_0123456789abcdef', 'hist_0123456789abcdef0123456789abcdef', ?8, NULL, NULL, "
              "NULL, ?9, ?9)",
              rid, "job_" + rid, project_id, bid, gid, 556.0 + 312.0 * r, 80.0 + 800.0 * g + 564.0 * b,
              (dir / "data" / "covers" / ("cover_" + rid + ".png")).string(), t++));
        }
      }
    }
    for (int i = 0; i < kImages; ++i) {
      // Image cards form a single row at y = -1000, clear of the generators, which begin at y =
      // 80.
      check(conn.execute(
          "INSERT INTO canvas_image_cards VALUES (?1, ?2, '本地参考图', '3:4', 1080, 1440, ?3, ?4, "
          "?5, ?6, ?6)",
          "imgcard_" + std::to_string(i), project_id,
          (dir / "data" / "uploads" / ("img_" + std::to_string(i) + ".png")).string(), 80.0 + 312 * i, -1000.0, t++));
    }
    check(tx->commit());
  }
};

// The static is built on the first call. Callers take the reference before their timing loop,
// which keeps the cost of creating and filling the store out of the measured iterations. Its
// destructor runs at normal process exit and removes the temporary directory.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Plain copies of the rows, as a hand-written reader would make them.
struct PlainRow {
  // Values are grouped by type, so a row no longer tells which column a value came from. That is
  // enough here, because only the cost of copying matters.
  std::vector<std::string> texts;
  std::vector<std::int64_t> ints;
  std::vector<double> reals;
};

// Appends to out without clearing it and returns the number of rows this query added, which lets
// plain_read collect several queries in one vector.
std::size_t plain_query(sqlite3* db, const std::string& sql, const std::string& project_id,
                        std::vector<PlainRow>& out) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) std::exit(1);
  // SQLITE_STATIC makes SQLite use the caller's buffer without copying it. project_id therefore
  // has to stay alive and unchanged until the statement is finalized, which happens before this
  // function returns.
  sqlite3_bind_text(st, 1, project_id.data(), static_cast<int>(project_id.size()), SQLITE_STATIC);
  std::size_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    PlainRow row;
    const int cols = sqlite3_column_count(st);
    for (int c = 0; c < cols; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          row.ints.push_back(sqlite3_column_int64(st, c));
          break;
        case SQLITE_FLOAT:
          row.reals.push_back(sqlite3_column_double(st, c));
          break;
        case SQLITE_TEXT: {
          // sqlite3_column_text comes before sqlite3_column_bytes so that the length belongs to
          // the UTF-8 text. The pointer is good only until the next step or finalize, hence the
          // copy into a string.
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          row.texts.emplace_back(p, static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
          break;
        }
        default:
          // NULL, and a blob if there were one, becomes an empty string, so each column still
          // leaves exactly one value in the row.
          row.texts.emplace_back();
          break;
      }
    }
    out.push_back(std::move(row));
    ++n;
  }
  sqlite3_finalize(st);
  return n;
}

// The same five queries as the project load, with the same column lists.
std::size_t plain_read(WorkspaceStore& store, const std::string& project_id) {
  // Static, so the strings are joined on the first call only and later iterations don't pay for
  // it. Each query takes the project id as its single parameter, as plain_query binds nothing
  // else.
  static const std::vector<std::string> queries = {
      "SELECT p.id, p.name, p.viewport_json, p.created_at, p.updated_at, "
      "(SELECT COUNT(*) FROM generator_cards g WHERE g.project_id = p.id), "
      "(SELECT COUNT(*) FROM result_cards r WHERE r.project_id = p.id) FROM projects p WHERE p.id = ?1",
      "SELECT id, project_id, workflow_id, source_result_card_id, pos_x, pos_y, params_json, created_at, "
      "updated_at FROM generator_cards WHERE project_id = ?1 ORDER BY created_at ASC",
      std::string(kSelectGenerationBatchSql) + "WHERE project_id = ?1 ORDER BY batch_index ASC",
      std::string(kSelectResultCardSql) + "WHERE rc.project_id = ?1 ORDER BY rc.created_at ASC",
      std::string(kSelectCanvasImageCardSql) + "WHERE project_id = ?1 ORDER BY created_at ASC",
  };
  auto guard = store.lock_conn();
  if (!guard) std::exit(1);
  std::vector<PlainRow> rows;
  std::size_t n = 0;
  // One guard covers all five queries. For the fixture's project the sum is 1 + 200 + 400 + 1000 +
  // 100 = 1701 rows.
  for (const auto& q : queries) n += plain_query(guard->conn().raw(), q, project_id, rows);
  benchmark::DoNotOptimize(rows.data());
  return n;
}

// Statements are prepared and finalized anew in each iteration, so the baseline includes compiling
// the SQL as well as stepping through the rows.
void BM_PlainRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(plain_read(*f.store, f.project_id));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto bundle = f.store->load_project(f.project_id);
    // The size is looked at only when the load succeeded. SkipWithError stops further iterations
    // but does not leave the body, so the line after it still runs.
    if (!bundle || bundle->result_cards.size() != 1000) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(bundle);
  }
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);

void BM_AutoArrange(benchmark::State& state) {
  auto& f = fixture();
  // Each iteration starts from the positions the one before it saved, so only the first arrange
  // after fill() meets the original layout.
  for (auto _ : state) {
    auto bundle = f.store->auto_arrange_project(f.project_id);
    if (!bundle) state.SkipWithError("arrange failed");
    benchmark::DoNotOptimize(bundle);
  }
}
BENCHMARK(BM_AutoArrange)->Unit(benchmark::kMillisecond);

// The three interleaved, so that all see the same state of the machine. The
// ratios are given on the thread's CPU time (steadier on a shared machine)
// and on wall time.
double thread_cpu_seconds() {
  timespec ts{};
  // Counts the calling thread alone; work done on another thread would show in the wall ratios but
  // not in the CPU ones.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_Ratios(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  auto& f = fixture();
  double plain = 0, load = 0, arrange = 0;
  double plain_cpu = 0, load_cpu = 0, arrange_cpu = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    const double c0 = thread_cpu_seconds();
    benchmark::DoNotOptimize(plain_read(*f.store, f.project_id));
    const auto t1 = clock::now();
    const double c1 = thread_cpu_seconds();
    {
      // The inner block destroys the bundle before t2 is taken, so freeing it is charged to the
      // load and not to the arrange that follows. The arrange block does the same before t3.
      auto bundle = f.store->load_project(f.project_id);
      if (!bundle) state.SkipWithError("load failed");
      benchmark::DoNotOptimize(bundle);
    }
    const auto t2 = clock::now();
    const double c2 = thread_cpu_seconds();
    {
      auto arranged = f.store->auto_arrange_project(f.project_id);
      if (!arranged) state.SkipWithError("arrange failed");
      benchmark::DoNotOptimize(arranged);
    }
    const auto t3 = clock::now();
    const double c3 = thread_cpu_seconds();
    // Neighbouring phases share a timestamp: t1 ends the plain read and starts the load, so no
    // time between them is lost.
    plain += std::chrono::duration<double>(t1 - t0).count();
    load += std::chrono::duration<double>(t2 - t1).count();
    arrange += std::chrono::duration<double>(t3 - t2).count();
    plain_cpu += c1 - c0;
    load_cpu += c2 - c1;
    arrange_cpu += c3 - c2;
  }
  // These are ratios of the totals over all iterations, not averages of per-iteration ratios.
  // Totals of 10 ms plain and 30 ms load give 3.0.
  state.counters["load_over_plain_cpu"] = load_cpu / plain_cpu;
  state.counters["arrange_over_load_cpu"] = arrange_cpu / load_cpu;
  state.counters["load_over_plain_wall"] = load / plain;
  state.counters["arrange_over_load_wall"] = arrange / load;
}
BENCHMARK(BM_Ratios)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantoro

BENCHMARK_MAIN();
