// (a) Writing a large ProjectBundle with our writer against nlohmann's
//     ordered_json::dump of the same data, in the same run.
// (b) Reading a `bytes` argument of 26,214,400 numbers into a byte vector:
//     throughput, and the peak resident memory of a fresh process that holds
//     the text and reads it (measured from /proc/self/status VmHWM in a child
//     started with --bytes-peak-rss).
// (c) Reading one stored GeneratorCardParams text (params_json, about 830
//     bytes) with the strict text reader, against nlohmann::json::parse of the
//     same text and nlohmann's SAX parser with a handler that keeps nothing.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "model/bytes_argument.hpp"
#include "model/canvas.hpp"
#include "model/generator_card_params.hpp"

namespace vantoro {
namespace {

using ordered = nlohmann::ordered_json;

// Appends 32 lowercase hex digits to the prefix, so "proj_" gives an id of 37 characters. Each
// digit uses up one draw of the shared generator, so adding, removing or reordering calls changes
// every id and random choice that follows.
std::string hex_id(std::mt19937_64& rng, const char* prefix) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = prefix;
  // The low four bits give an index from 0 to 15, which stays within the 16 digits and never
  // reaches the array's closing zero byte.
  for (int k = 0; k < 32; ++k) id.push_back(kHex[rng() & 15]);
  return id;
}

// Fills only some of the fields; the others keep the defaults of the struct. The texts mix Chinese
// characters, backslashes, quotes and a line break, so that a writer has to deal with both
// multi-byte text and escapes.
GeneratorCardParams sample_params(std::mt19937_64& rng) {
  GeneratorCardParams p;
  // The remainder plus one runs from 1 to 6, so the file names end in 001 to 006.
  p.ref_image_source = "/builtin/templates/tpl_cutout_00" + std::to_string(rng() % 6 + 1) + ".webp";
  p.ref_template_title = "手绘数据故事四宫格";
  p.persona_image_path =
      "C:\\Users\\作者\\AppData\\Roaming\\com.vantoro.studio\\personas\\" + hex_id(rng, "per_") + ".png";
  p.main_title = "国产大模型也能生成高阶动效卡";
  p.sub_title = "预制动效卡一键直出";
  p.extra_prompt = "warm \"studio\" light,\nclean background";
  p.selected_logo_ids = {"logo_doubao", "logo_kimi"};
  p.aspect_ratios = {"3:4", "16:9"};
  return p;
}

// The seed is fixed, so each call builds the same bundle. Both write benchmarks depend on this,
// since each calls it for itself.
ProjectBundle sample_bundle() {
  std::mt19937_64 rng(11);
  ProjectBundle b;
  // The 200 and 1000 here match the numbers of cards that the two loops below add; change them
  // together.
  b.project = {hex_id(rng, "proj_"), "默认项目", 200, 1000, 1760000000, 1760000999};
  b.viewport = {60.0, 60.0, 0.9};
  std::vector<std::string> gen_ids;
  for (int k = 0; k < 200; ++k) {
    GeneratorCard g;
    g.id = hex_id(rng, "gen_");
    g.project_id = b.project.id;
    g.workflow_id = k % 2 ? "viral_cover_recreate_v1" : "cover_retitle_rebg_v1";
    // Cards 0, 3, 6 and so on, 67 of the 200, get a source card. The rest leave the optional
    // empty, which to_ordered turns into null, so both forms are in the data.
    if (k % 3 == 0) g.source_result_card_id = hex_id(rng, "res_");
    // Lays the cards out ten to a row; k / 10 is a whole-number division. Card 23 is in column 3
    // of row 2, at x = 80 + 1440 = 1520 and y = 80 + 1548.5 = 1628.5.
    g.pos_x = 80.0 + 480.0 * (k % 10);
    g.pos_y = 80.0 + 774.25 * (k / 10);
    g.params = sample_params(rng);
    g.created_at = 1760000000 + k;
    g.updated_at = g.created_at + 10;
    // The id is copied before the card is moved away on the next line; the result cards below
    // refer to it.
    gen_ids.push_back(g.id);
    b.generator_cards.push_back(std::move(g));
  }
  for (int k = 0; k < 1000; ++k) {
    ResultCard c;
    c.id = hex_id(rng, "res_");
    c.job_id = hex_id(rng, "job_");
    c.project_id = b.project.id;
    c.batch_id = hex_id(rng, "batch_");
    c.batch_index = k % 7 + 1;
    // Wraps around after 200, so each generator card ends up with five of the 1000 result cards.
    c.generator_card_id = gen_ids[k % gen_ids.size()];
    c.aspect_ratio = "3:4";
    c.title_snapshot = "新手学AIGC别再死磕提示词";
    c.pos_x = 560.0 + 300.0 * (k % 4);
    // Four cards to a row, with 0.1 * k added so that many positions have no exact binary form and
    // need many digits to write. Card 7 is in row 1, at y = 80 + 412.5 + 0.7, about 493.2.
    c.pos_y = 80.0 + 412.5 * (k / 4) + 0.1 * k;
    c.attempt_seq = 1 + k % 2;
    c.revision = 4;
    // Every fifth card fails, starting with card 0: 200 failed and 800 succeeded. The branch below
    // tests the same remainder, so that a failed card has an error and no file, and a succeeded
    // one has a file and no error.
    c.status = k % 5 ? "succeeded" : "failed";
    c.task_id = hex_id(rng, "task");
    if (k % 5) {
      // Must be set before the path below reads it through the optional.
      c.history_cover_id = hex_id(rng, "hist_");
      c.local_file_path =
          "C:\\Users\\作者\\AppData\\Roaming\\com.vantoro.studio\\covers\\" + *c.history_cover_id + ".png";
    } else {
      c.error_code = "NETWORK_ERROR";
      c.error_message = "网络请求失败：operation timed out";
    }
    c.created_at = 1760000100 + k;
    c.updated_at = c.created_at + 30;
    b.result_cards.push_back(std::move(c));
  }
  return b;
}

// The same data as an nlohmann ordered_json with the same keys in the same order.
ordered opt(const std::optional<std::string>& s) { return s ? ordered(*s) : ordered(nullptr); }

// ordered_json keeps keys in the order of insertion, so the order of these assignments is the
// order in the dumped text. A field added to the written params needs a line at the same place
// here, or the two writers no longer do the same work.
ordered to_ordered(const GeneratorCardParams& p) {
  ordered o;
  o["refImageSource"] = p.ref_image_source;
  o["refTemplateTitle"] = opt(p.ref_template_title);
  o["personaImagePath"] = opt(p.persona_image_path);
  o["faceMode"] = p.face_mode;
  o["titleMode"] = p.title_mode;
  o["mainTitle"] = p.main_title;
  o["subTitle"] = p.sub_title;
  o["extraPrompt"] = p.extra_prompt;
  // A list of strings becomes a JSON array, and an empty list becomes [] rather than null.
  o["customLogoPaths"] = p.custom_logo_paths;
  o["excludedAutoLogoIds"] = p.excluded_auto_logo_ids;
  o["selectedLogoIds"] = p.selected_logo_ids;
  o["titleStyle"] = p.title_style;
  o["subjectPopFx"] = p.subject_pop_fx;
  o["replaceBgEnabled"] = p.replace_bg_enabled;
  o["replaceBgMode"] = p.replace_bg_mode;
  o["bgImagePath"] = opt(p.bg_image_path);
  o["bgPromptText"] = p.bg_prompt_text;
  o["modelId"] = p.model_id;
  o["qualityTier"] = p.quality_tier;
  o["aspectRatios"] = p.aspect_ratios;
  return o;
}

ordered to_ordered(const ProjectBundle& b) {
  ordered o;
  // nlohmann reads a braced list as an object when each element is a pair that starts with a
  // string, so this gives an object and not an array of arrays.
  o["project"] = {{"id", b.project.id},
                  {"name", b.project.name},
                  {"generatorCount", b.project.generator_count},
                  {"resultCount", b.project.result_count},
                  {"createdAt", b.project.created_at},
                  {"updatedAt", b.project.updated_at}};
  o["viewport"] = {{"x", b.viewport.x}, {"y", b.viewport.y}, {"zoom", b.viewport.zoom}};
  // Started as an array explicitly, because a default value is null and would be dumped as null if
  // there were no cards.
  ordered gens = ordered::array();
  for (const auto& g : b.generator_cards) {
    ordered j;
    j["id"] = g.id;
    j["projectId"] = g.project_id;
    j["workflowId"] = g.workflow_id;
    j["sourceResultCardId"] = opt(g.source_result_card_id);
    j["posX"] = g.pos_x;
    j["posY"] = g.pos_y;
    j["params"] = to_ordered(g.params);
    j["createdAt"] = g.created_at;
    j["updatedAt"] = g.updated_at;
    gens.push_back(std::move(j));
  }
  o["generatorCards"] = std::move(gens);
  // Written as empty whatever the bundle holds, as is imageCards below. This matches
  // sample_bundle, which fills neither; filling them there calls for a conversion here.
  o["batches"] = ordered::array();
  ordered results = ordered::array();
  for (const auto& c : b.result_cards) {
    ordered j;
    j["id"] = c.id;
    j["jobId"] = c.job_id;
    j["projectId"] = c.project_id;
    j["batchId"] = c.batch_id;
    j["batchIndex"] = c.batch_index;
    j["generatorCardId"] = c.generator_card_id;
    j["aspectRatio"] = c.aspect_ratio;
    j["titleSnapshot"] = c.title_snapshot;
    j["posX"] = c.pos_x;
    j["posY"] = c.pos_y;
    j["attemptSeq"] = c.attempt_seq;
    j["revision"] = c.revision;
    j["status"] = c.status;
    j["taskId"] = opt(c.task_id);
    j["historyCoverId"] = opt(c.history_cover_id);
    j["localFilePath"] = opt(c.local_file_path);
    j["exportWarning"] = opt(c.export_warning);
    j["errorCode"] = opt(c.error_code);
    j["errorMessage"] = opt(c.error_message);
    j["createdAt"] = c.created_at;
    j["updatedAt"] = c.updated_at;
    results.push_back(std::move(j));
  }
  o["resultCards"] = std::move(results);
  o["imageCards"] = ordered::array();
  return o;
}

// The bundle is built before the loop, so the time covers turning the structs into text and
// releasing that text. The size is the same in each pass, so the last one stands for all when the
// throughput is worked out.
void BM_WriteBundle_Ours(benchmark::State& state) {
  const ProjectBundle bundle = sample_bundle();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = to_json_text(bundle);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteBundle_Ours)->Unit(benchmark::kMicrosecond);

// The JSON tree is also built before the loop, so only the dump is timed. The cost of converting
// the structs into the tree is left out, while our writer starts from the structs themselves.
void BM_WriteBundle_NlohmannOrderedDump(benchmark::State& state) {
  const ordered value = to_ordered(sample_bundle());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = value.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteBundle_NlohmannOrderedDump)->Unit(benchmark::kMicrosecond);

// Equals 25 * 1024 * 1024. The readers' results are checked against this count, so a read that
// stops early is not taken for a fast one.
constexpr std::size_t kByteCount = 26'214'400;

// {"groupId":"grp_default","title":"大图","bytes":[…26,214,400 numbers…]} as the page's
// JSON.stringify writes it. Reserved up front so that building it leaves no spare copy.
std::string bytes_args_text() {
  std::mt19937 rng(3);
  std::string text;
  // A number takes at most three digits and a comma, hence four bytes each; the 64 covers the
  // opening keys and the closing brackets, 53 bytes together. If the text outgrew this, the string
  // would be copied to a larger block and the peak measured in the child would rise.
  text.reserve(kByteCount * 4 + 64);
  text += R"({"groupId":"grp_default","title":"大图","bytes":[)";
  // Exactly enough for "255" and its closing zero byte; the mask below keeps the value from
  // needing more digits.
  char buf[4];
  for (std::size_t k = 0; k < kByteCount; ++k) {
    if (k) text.push_back(',');
    const unsigned v = rng() & 0xFF;
    int n = std::snprintf(buf, sizeof buf, "%u", v);
    text.append(buf, static_cast<std::size_t>(n));
  }
  text += "]}";
  return text;
}

void BM_ReadBytesArgument(benchmark::State& state) {
  const std::string text = bytes_args_text();
  for (auto _ : state) {
    auto r = read_args_with_bytes(text);
    if (!r || r->bytes->size() != kByteCount) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r->bytes->data());
  }
  // Throughput counts bytes of JSON text, not bytes of the resulting vector. With about 2.57
  // digits and a comma per number, the text is some 93.6 MB for 26.2 MB of data.
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadBytesArgument)->Unit(benchmark::kMillisecond);

// A stored parameter text as the workspace store writes it (absolute paths,
// titles, two logos, three ratios).
std::string stored_params_text() {
  // Starts from the defaults and replaces some fields, then uses our own writer, so the text has
  // the full set of keys that the writer puts out.
  GeneratorCardParams p = default_generator_card_params();
  const std::string data = "/tmp/vantoro_bench_1234567890/data";
  p.ref_image_source = data + "/uploads/img_0123456789abcdef0123456789abcdef.png";
  p.ref_template_title = "手绘数据故事四宫格";
  p.persona_image_path = data + "/personas/per_0123456789abcdef0123456789abcdef.png";
  p.main_title = "如何用数据讲好你的故事 gen_12_b1";
  p.sub_title = "分享20个常用数据动态图";
  p.custom_logo_paths = {"/builtin/logos/logo_doubao.png", "/builtin/logos/logo_feishu.png"};
  p.selected_logo_ids = {"logo_doubao", "logo_feishu"};
  p.aspect_ratios = {"3:4", "16:9", "9:16"};
  return to_json_text(p);
}

void BM_ReadParamsText_Ours(benchmark::State& state) {
  const std::string text = stored_params_text();
  for (auto _ : state) {
    auto r = generator_card_params_from_json_text(text);
    if (!r) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadParamsText_Ours)->Unit(benchmark::kMicrosecond);

// The parsed value is a temporary, so each pass pays for building the whole tree and for freeing
// it again.
void BM_ReadParamsText_NlohmannParse(benchmark::State& state) {
  const std::string text = stored_params_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadParamsText_NlohmannParse)->Unit(benchmark::kMicrosecond);

// Accepts every event and keeps nothing: the cost of nlohmann's lexer and parser alone.
struct NoopSax {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;
  // Returning true tells the parser to go on; false from any handler would stop it and make
  // sax_parse return false.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t& s) {
    benchmark::DoNotOptimize(s.data());
    return true;
  }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  // Returning false makes sax_parse report the failure to the caller, which then marks the
  // benchmark as failed.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

void BM_ReadParamsText_NlohmannSaxNoop(benchmark::State& state) {
  const std::string text = stored_params_text();
  for (auto _ : state) {
    NoopSax sax;
    if (!nlohmann::json::sax_parse(text, &sax)) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadParamsText_NlohmannSaxNoop)->Unit(benchmark::kMicrosecond);

// Finds the line that starts with the field name, drops those six characters and lets stol skip
// the blanks and stop at the unit: "VmHWM:   1234 kB" gives 1234. Returns -1 when there is no such
// line.
long vm_hwm_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Child mode: a fresh process builds the text, reads it, and prints
// "<text bytes> <peak KiB before reading> <peak KiB after reading>".
int peak_rss_child() {
  const std::string text = bytes_args_text();
  // Taken after the text is built and before it is read. The peak never falls by itself, so the
  // later value minus this one is what reading added on top of the text.
  const long before = vm_hwm_kib();
  auto r = read_args_with_bytes(text);
  if (!r || r->bytes->size() != kByteCount) return 2;
  const long after = vm_hwm_kib();
  // The parent parses this line with the same three formats in the same order, so change both
  // together.
  std::printf("%zu %ld %ld\n", text.size(), before, after);
  return 0;
}

void BM_ReadBytesArgumentPeakRss(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) return state.SkipWithError("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      // Running the same binary anew gives the child its own empty address space; after the fork
      // alone it would still carry the memory of the earlier benchmarks.
      execl("/proc/self/exe", "bench_model", "--bytes-peak-rss", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and the output buffers that
      // were copied from the parent.
      _exit(127);
    }
    // The parent has to give up its write end, or the read below would wait forever when the child
    // ends without printing.
    close(fds[1]);
    char buf[128] = {};
    // One byte is held back so that the zeroed buffer stays terminated for sscanf.
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::size_t size = 0;
    long before = 0, after = 0;
    if (n <= 0 || std::sscanf(buf, "%zu %ld %ld", &size, &before, &after) != 3) {
      return state.SkipWithError("child failed");
    }
    state.counters["text_MB"] = static_cast<double>(size) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(after) * 1024 / 1e6;
    // Peak memory as a multiple of the text size: a peak of 200,000 KiB is 204.8 MB, which for a
    // text of 93.6 MB gives about 2.19.
    state.counters["peak_per_text"] = static_cast<double>(after) * 1024 / static_cast<double>(size);
    state.counters["read_added_MB"] = static_cast<double>(after - before) * 1024 / 1e6;
  }
}
// One pass is enough, since each would overwrite the counters. The reported time includes starting
// the child and building the text, so the counters are the result to look at.
BENCHMARK(BM_ReadBytesArgumentPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantoro

// Written out instead of using BENCHMARK_MAIN, because the child mode must be handled before the
// library sees the arguments. The child then runs no benchmarks, and its output holds only the
// line the parent expects.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bytes-peak-rss") == 0) return vantoro::peak_rss_child();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
