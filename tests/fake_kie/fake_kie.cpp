/*
 * Runs a TLS server on a loopback port that plays the remote image service for tests. Each request
 * is turned into a record, given an answer, logged and then answered after any set delay. Answers
 * come from the scripts for a task, then those for a path, then a fixed answer, and last from
 * built-in behaviour that links uploads, tasks, polls and result files. Tests steer it through
 * methods or through requests below "/__fake/". Worker threads and test threads share the state
 * under one mutex, and the destructor wakes sleeping answers before it joins the server thread.
 */
#include "fake_kie.hpp"

#include <httplib.h>
#include <spng.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "temp_dir.hpp"
#include "test_certs.hpp"

namespace vantoro::fake_kie {
namespace {

// The most that one call of the body provider writes, and the size of its block of zeros.
constexpr std::size_t kChunk = 64 * 1024;

// The cast to unsigned char is needed because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Clients are sent here under these host names, so the certificate must cover each one or the TLS
// name check fails. A wildcard stands for a single label.
std::vector<std::string> certificate_names() {
  return {"api.kie.ai",
          "*.kie.ai",
          "kieai.redpandaai.co",
          "*.redpandaai.co",
          std::string(kUploadLinkHost),
          std::string(kResultImageHost),
          "*.aiquickdraw.com"};
}

// Counts accepted connections (each one becomes one task of the pool).
class CountingPool final : public httplib::TaskQueue {
 public:
  // Keeps a reference to Impl's counter, so the pool has to end before Impl does.
  CountingPool(std::atomic<std::size_t>& counter, std::size_t threads) : counter_(counter), pool_(threads) {}
  void enqueue(std::function<void()> fn) override {
    // Counted when queued, so a connection still waiting for a free thread is included.
    counter_.fetch_add(1);
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<std::size_t>& counter_;
  httplib::ThreadPool pool_;
};

// Makes a single path segment: each other byte becomes "_", so "a b/c.png" gives "a_b_c.png" and a
// slash cannot add a level. A character of three UTF-8 bytes gives three underscores.
std::string safe_file_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out.empty() ? std::string("file") : out;
}

// The CRC-32 that PNG uses. Inverting on entry and exit lets an earlier result be passed in to
// continue over more data.
std::uint32_t crc32(const unsigned char* data, std::size_t len, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Highest byte first, as PNG requires: 0x01020304 is written as 01 02 03 04.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

nlohmann::json recorded_to_json(const RecordedRequest& r) {
  nlohmann::json headers = nlohmann::json::array();
  // Headers become pairs in an array, since the keys of a JSON object could not hold a repeated
  // name.
  for (const auto& [k, v] : r.headers) headers.push_back({k, v});
  nlohmann::json query = nlohmann::json::object();
  for (const auto& [k, v] : r.query) query[k] = v;
  nlohmann::json parts = nlohmann::json::array();
  for (const auto& p : r.parts) {
    nlohmann::json part = {
        {"name", p.name}, {"fileName", p.file_name}, {"contentType", p.content_type}, {"size", p.content.size()}};
    // Only plain form fields show their content. File bytes may not be valid UTF-8, on which
    // dump() would throw, so a file part gives just its size.
    if (p.file_name.empty()) part["value"] = p.content;
    parts.push_back(std::move(part));
  }
  return {{"method", r.method}, {"host", r.host},     {"path", r.path}, {"target", r.target},
          {"query", query},     {"headers", headers}, {"body", r.body}, {"parts", parts}};
}

// Absent fields take defaults. A field of the wrong type throws, which handle_control turns into a
// 400.
FakeResponse response_from_json(const nlohmann::json& j) {
  FakeResponse r;
  r.status = j.value("status", 200);
  // "json" wins over "body" when both are given.
  if (j.contains("json")) {
    r.body = j.at("json").dump();
  } else {
    r.body = j.value("body", std::string());
  }
  r.content_type = j.value("contentType", std::string("application/json"));
  if (j.contains("headers")) {
    for (const auto& [k, v] : j.at("headers").items()) r.headers.emplace_back(k, v.get<std::string>());
  }
  r.delay = std::chrono::milliseconds(j.value("delayMs", 0));
  r.stall_before_body = std::chrono::milliseconds(j.value("stallMs", 0));
  // Set only when present: having a value, even zero, makes apply() stream the body.
  if (j.contains("paddedSize")) r.padded_size = j.at("paddedSize").get<std::size_t>();
  if (j.contains("cutAfter")) r.cut_after = j.at("cutAfter").get<std::size_t>();
  return r;
}

}  // namespace

// Matches whole paths, so an unknown path also counts as a file request and takes that latency.
RequestKind request_kind_of(std::string_view path) {
  if (path == kCreditPath) return RequestKind::Credit;
  if (path == kUploadPath) return RequestKind::Upload;
  if (path == kCreateTaskPath) return RequestKind::CreateTask;
  if (path == kRecordInfoPath) return RequestKind::RecordInfo;
  return RequestKind::File;
}

// ---- FakeResponse ----

FakeResponse FakeResponse::json(std::string body, int status) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The code travels inside the JSON body and the status is the HTTP one. They are independent: a
// refused key sets both to 401, but a test can send an error code under another status.
FakeResponse FakeResponse::envelope(std::int64_t code, std::string msg, nlohmann::json data, int status) {
  nlohmann::json body = {{"code", code}, {"msg", std::move(msg)}, {"data", std::move(data)}};
  return json(body.dump(), status);
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
  FakeResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

FakeResponse FakeResponse::bytes(std::string data, std::string content_type, int status) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(data);
  r.content_type = std::move(content_type);
  return r;
}

// The task id in the answer is the literal "pending", whichever task was polled.
FakeResponse FakeResponse::task_pending(std::string state) {
  return envelope(200, "success", {{"taskId", "pending"}, {"state", std::move(state)}});
}

// The result is JSON text inside a JSON string, so a client has to parse twice to reach the URL.
FakeResponse FakeResponse::task_success(std::string result_url) {
  const nlohmann::json result = {{"resultUrls", {std::move(result_url)}}};
  return envelope(200, "success", {{"state", "success"}, {"resultJson", result.dump()}});
}

// The envelope itself reports success; the failure shows only in the state field of its data.
FakeResponse FakeResponse::task_failed(std::string fail_code, std::string fail_msg) {
  return envelope(200, "success",
                  {{"state", "fail"}, {"failCode", std::move(fail_code)}, {"failMsg", std::move(fail_msg)}});
}

// Gives the first match. An absent header gives nullopt, which differs from a header with an empty
// value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// ---- the server ----

struct FakeKieServer::Impl {
  TestPki pki;
  std::filesystem::path dir;
  std::optional<test::TempDir> own_dir;  // the folder made for this server when none was given
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  // Set before the server thread starts and not changed later, so it is read without the lock.
  // Without a value no key is checked.
  std::optional<std::string> api_key;

  // Guards the answers, files, tasks, logs, latencies and counts below. It is not recursive, so a
  // method that takes it must not be called while it is held.
  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  // Answers by path, each used once from the front. An empty queue lets the request fall through
  // to the next source.
  std::map<std::string, std::deque<FakeResponse>, std::less<>> queues;
  std::map<std::string, std::deque<FakeResponse>, std::less<>> task_queues;
  // Unlike queued answers, these are copied out and stay until replaced or reset.
  std::map<std::string, FakeResponse, std::less<>> fixed;
  double credits = 100.0;
  // How many polls of each task are answered as pending before it succeeds.
  int pending_polls = 0;
  std::string result_image;
  std::string result_type = "image/png";
  struct File {
    std::string bytes;
    std::string type;
  };
  std::map<std::string, File, std::less<>> files;
  struct Task {
    nlohmann::json payload;
    int polls = 0;
  };
  std::map<std::string, Task, std::less<>> tasks;
  // Bodies of the create requests that parsed as JSON, including those that were refused or got a
  // scripted answer.
  std::vector<nlohmann::json> payloads;
  // Not set back by a reset, so a task id from before it does not return for a new task.
  int next_task = 1;
  int next_upload = 1;
  std::vector<RecordedRequest> log;
  // Atomic because connections are counted outside the lock.
  std::atomic<std::size_t> connections{0};
  // Indexed by RequestKind and zero at first.
  std::array<std::chrono::milliseconds, kRequestKinds> latency{};
  std::size_t in_flight = 0;
  std::size_t peak_in_flight = 0;

  // Sleeps, waking early when the server stops. False when stopping.
  bool wait(std::chrono::milliseconds how_long) {
    if (how_long.count() <= 0) return true;
    std::unique_lock lock(mu);
    // The predicate covers both a spurious wake-up and a stop that came before the wait began.
    stop_cv.wait_for(lock, how_long, [this] { return stopping; });
    return !stopping;
  }

  bool is_api_path(std::string_view path) const {
    return path == kCreditPath || path == kUploadPath || path == kCreateTaskPath || path == kRecordInfoPath;
  }

  FakeResponse default_answer(const RecordedRequest& req) {
    // Only the API paths ask for the key; uploaded files and result images are served without one.
    if (is_api_path(req.path) && api_key) {
      const auto auth = req.header("Authorization");
      if (!auth || *auth != "Bearer " + *api_key) return FakeResponse::envelope(401, "Unauthorized", nullptr, 401);
    }
    // Taken here, not by the caller: answer_for() has already released the same mutex.
    std::lock_guard lock(mu);
    if (req.path == kCreditPath) return FakeResponse::envelope(200, "success", credits);
    if (req.path == kUploadPath) {
      const RecordedPart* file = nullptr;
      std::string file_name = "upload.bin";
      // The parts may come in any order, and the last of a repeated name wins. The name is taken
      // from the "fileName" field, not from the file part's own name.
      for (const auto& part : req.parts) {
        if (part.name == "file") file = &part;
        if (part.name == "fileName") file_name = part.content;
      }
      if (file == nullptr) return FakeResponse::envelope(400, "file is required", nullptr);
      // The counter keeps uploads of the same name apart: a first "a b.png" is stored at
      // "/kieai/uploads/1-a_b.png".
      const std::string path = "/kieai/uploads/" + std::to_string(next_upload++) + "-" + safe_file_name(file_name);
      files[path] = File{file->content, file->content_type};
      // The link names the public host, not this server's port; a client using connect_to() still
      // arrives here, and the stored path serves the file.
      const std::string link = "https://" + std::string(kUploadLinkHost) + path;
      return FakeResponse::envelope(200, "File uploaded successfully",
                                    {{"fileName", file_name},
                                     {"filePath", path.substr(1)},
                                     {"downloadUrl", link},
                                     {"fileSize", file->content.size()},
                                     {"mimeType", file->content_type}});
    }
    if (req.path == kCreateTaskPath) {
      nlohmann::json payload = nlohmann::json::parse(req.body, nullptr, false);
      if (payload.is_discarded()) return FakeResponse::envelope(400, "invalid json body", nullptr);
      const std::string id = "task_" + std::to_string(next_task++);
      tasks[id] = Task{payload, 0};
      return FakeResponse::envelope(200, "success", {{"taskId", id}});
    }
    if (req.path == kRecordInfoPath) {
      const auto it = req.query.find("taskId");
      // A missing id and an unknown id both end at tasks.end(), so one check refuses both.
      const auto task = it == req.query.end() ? tasks.end() : tasks.find(it->second);
      if (task == tasks.end()) return FakeResponse::envelope(404, "task not found", nullptr);
      // The count is compared before it is raised: with pending_polls at 2, polls 1 and 2 are
      // pending and the third succeeds. Scripted polls do not reach this line and leave the count
      // alone.
      if (task->second.polls++ < pending_polls) return FakeResponse::task_pending();
      return FakeResponse::task_success("https://" + std::string(kResultImageHost) + "/results/" + task->first +
                                        ".png");
    }
    // Stored files come before the general result image, so put_file() can give one result path
    // its own bytes.
    if (const auto f = files.find(req.path); f != files.end())
      return FakeResponse::bytes(f->second.bytes, f->second.type);
    // The rest of "/results/" gives the same image, even for a task that was never created.
    if (req.path.starts_with("/results/")) return FakeResponse::bytes(result_image, result_type);
    return FakeResponse::bytes("not found", "text/plain", 404);
  }

  FakeResponse answer_for(const RecordedRequest& req) {
    {
      // The block limits the lock: default_answer() below takes the same mutex and would deadlock
      // if it were still held.
      std::lock_guard lock(mu);
      // A script for one task goes before the scripts for the whole path, so parallel tasks can be
      // steered apart.
      if (req.path == kRecordInfoPath) {
        const auto id = req.query.find("taskId");
        if (id != req.query.end()) {
          const auto q = task_queues.find(id->second);
          if (q != task_queues.end() && !q->second.empty()) {
            FakeResponse r = std::move(q->second.front());
            q->second.pop_front();
            return r;
          }
        }
      }
      // A scripted or fixed answer skips the key check, since only default_answer() looks at the
      // key.
      if (const auto q = queues.find(req.path); q != queues.end() && !q->second.empty()) {
        FakeResponse r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      }
      if (const auto f = fixed.find(req.path); f != fixed.end()) return f->second;
    }
    return default_answer(req);
  }

  void apply(const FakeResponse& answer, std::chrono::milliseconds latency, httplib::Response& res) {
    // A false result means the server is stopping, so the request ends with 503 without the
    // planned answer.
    if (!wait(latency + answer.delay)) {
      res.status = 503;
      return;
    }
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    // Padding, cutting and stalling act while the body is being sent, which a plain set_content()
    // cannot do.
    const bool streamed = answer.padded_size || answer.cut_after || answer.stall_before_body.count() > 0;
    if (!streamed) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    // The length announced to the client. A padded size below the body's own size does not shorten
    // it.
    const std::size_t total = std::max(answer.padded_size.value_or(0), answer.body.size());
    // The provider runs after this method has returned, so it holds shared copies instead of
    // references to the answer.
    auto body = std::make_shared<std::string>(answer.body);
    const auto stall = answer.stall_before_body;
    const auto cut = answer.cut_after;
    auto zeros = std::make_shared<std::string>(kChunk, '\0');
    res.set_content_provider(
        total, answer.content_type,
        [this, body, zeros, stall, cut, total](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // The headers have gone out by now, so the client sees a response that starts and then
          // hangs.
          if (offset == 0 && !wait(stall)) return false;
          // Returning false breaks off the transfer. With a total of 1000 and a cut at 300, the
          // client is promised 1000 bytes and gets 300.
          if (cut && offset >= *cut) return false;
          std::size_t n = std::min({length, kChunk, total - offset});
          // Ends the piece exactly at the cut, so no byte beyond it is sent.
          if (cut) n = std::min(n, *cut - offset);
          if (offset < body->size()) {
            // Stops at the end of the real body, so one write does not mix body and padding; the
            // next call goes on with zeros.
            n = std::min(n, body->size() - offset);
            return sink.write(body->data() + offset, n);
          }
          return sink.write(zeros->data(), n);
        });
  }

  void record(RecordedRequest entry) {
    std::lock_guard lock(mu);
    if (entry.path == kCreateTaskPath) {
      nlohmann::json payload = nlohmann::json::parse(entry.body, nullptr, false);
      // A body that is not JSON is left out of the payloads but still enters the log.
      if (!payload.is_discarded()) payloads.push_back(std::move(payload));
    }
    log.push_back(std::move(entry));
  }

  // A number for every kind, or an object naming some kinds (under `mu`).
  void set_latency_from_json(const nlohmann::json& j) {
    static constexpr std::pair<const char*, RequestKind> kNames[] = {{"credit", RequestKind::Credit},
                                                                     {"upload", RequestKind::Upload},
                                                                     {"createTask", RequestKind::CreateTask},
                                                                     {"recordInfo", RequestKind::RecordInfo},
                                                                     {"file", RequestKind::File}};
    if (j.is_number()) {
      latency.fill(std::chrono::milliseconds(j.get<std::int64_t>()));
      return;
    }
    for (const auto& [key, value] : j.items()) {
      const auto* name =
          std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& n) { return key == n.first; });
      // The exception ends in handle_control() as a 400. Kinds set earlier in the same loop keep
      // their new value.
      if (name == std::end(kNames)) throw std::invalid_argument("unknown request kind " + key);
      latency[static_cast<std::size_t>(name->second)] = std::chrono::milliseconds(value.get<std::int64_t>());
    }
  }

  void handle_control(const RecordedRequest& req, httplib::Response& res);
  void handle(const httplib::Request& req, httplib::Response& res, std::string body, std::vector<RecordedPart> parts);
};

void FakeKieServer::Impl::handle(const httplib::Request& req, httplib::Response& res, std::string body,
                                 std::vector<RecordedPart> parts) {
  RecordedRequest entry;
  entry.method = req.method;
  entry.host = req.get_header_value("Host");
  // "api.kie.ai:443" becomes "api.kie.ai". A host with "]" is an IPv6 literal, whose colons are
  // not all port separators, and is left whole.
  if (const auto colon = entry.host.rfind(':');
      colon != std::string::npos && entry.host.find(']') == std::string::npos) {
    entry.host.resize(colon);
  }
  entry.path = req.path;
  entry.target = req.target;
  for (const auto& [k, v] : req.params) entry.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) {
    // The library adds these four itself; the client did not send them.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    entry.headers.emplace_back(k, v);
  }
  entry.body = std::move(body);
  entry.parts = std::move(parts);

  // Control requests leave here, so they are not logged, delayed or counted as in flight.
  if (entry.path.starts_with("/__fake/")) {
    handle_control(entry, res);
    return;
  }
  // Chosen before the wait, so queues and poll counts move on arrival; a script added during the
  // delay serves later requests.
  const FakeResponse answer = answer_for(entry);
  std::chrono::milliseconds latency{0};
  {
    std::lock_guard lock(mu);
    latency = this->latency[static_cast<std::size_t>(request_kind_of(entry.path))];
    // Raised and compared under one lock, so the peak includes this request: with three running, a
    // fourth makes it 4.
    peak_in_flight = std::max(peak_in_flight, ++in_flight);
  }
  // Logged before the wait, so a test can see a request whose answer is still held back.
  record(entry);
  apply(answer, latency, res);
  // The body is sent after this handler returns, so the in-flight count covers the set delay but
  // not the transfer.
  std::lock_guard lock(mu);
  --in_flight;
}

void FakeKieServer::Impl::handle_control(const RecordedRequest& req, httplib::Response& res) {
  const auto reply = [&res](const nlohmann::json& j) { res.set_content(j.dump(), "application/json"); };
  // An empty body counts as an empty object, which lets the reading paths be called with a plain
  // GET.
  nlohmann::json body = req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    res.status = 400;
    reply({{"error", "invalid json"}});
    return;
  }
  try {
    if (req.path == "/__fake/requests") {
      nlohmann::json out = nlohmann::json::array();
      // The reply only fills the response object, so building it under the lock does not wait on
      // the client.
      std::lock_guard lock(mu);
      for (const auto& r : log) out.push_back(recorded_to_json(r));
      reply(out);
    } else if (req.path == "/__fake/stats") {
      std::lock_guard lock(mu);
      reply({{"connections", connections.load()}, {"requests", log.size()}, {"peakConcurrent", peak_in_flight}});
    } else if (req.path == "/__fake/reset") {
      // Clears the same state as reset(); a container added to one belongs in the other as well.
      std::lock_guard lock(mu);
      queues.clear();
      task_queues.clear();
      fixed.clear();
      tasks.clear();
      payloads.clear();
      log.clear();
      peak_in_flight = in_flight;
      reply({{"ok", true}});
    } else if (req.path == "/__fake/script") {
      // Read before the lock and before any change, so a malformed response leaves the scripts as
      // they were.
      FakeResponse r = response_from_json(body.at("response"));
      std::lock_guard lock(mu);
      // A task id takes precedence over "fixed" and "path"; without it a path is required, and
      // at() throws if it is missing.
      if (body.contains("taskId")) {
        task_queues[body.at("taskId").get<std::string>()].push_back(std::move(r));
      } else if (body.value("fixed", false)) {
        fixed[body.at("path").get<std::string>()] = std::move(r);
      } else {
        queues[body.at("path").get<std::string>()].push_back(std::move(r));
      }
      reply({{"ok", true}});
    } else if (req.path == "/__fake/config") {
      std::lock_guard lock(mu);
      if (body.contains("credits")) credits = body.at("credits").get<double>();
      if (body.contains("pendingPolls")) pending_polls = body.at("pendingPolls").get<int>();
      if (body.contains("latencyMs")) set_latency_from_json(body.at("latencyMs"));
      // A pair of width and height: [100, 50] makes a PNG 100 pixels wide and 50 high.
      if (body.contains("resultSize")) {
        result_image = make_png(body.at("resultSize").at(0).get<std::uint32_t>(),
                                body.at("resultSize").at(1).get<std::uint32_t>());
        result_type = "image/png";
      }
      reply({{"ok", true}});
    } else {
      res.status = 404;
      reply({{"error", "unknown control path"}});
    }
  } catch (const std::exception& e) {
    res.status = 400;
    reply({{"error", e.what()}});
  }
}

std::unique_ptr<FakeKieServer> FakeKieServer::start(FakeKieOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->api_key = options.api_key;
  impl->pki = make_test_pki(certificate_names());
  impl->result_image = make_png(64, 64);

  if (options.work_dir.empty()) {
    // Impl keeps the temporary folder, so the CA file lives as long as the server.
    impl->dir = impl->own_dir.emplace("vantoro-fake-kie").path();
  } else {
    impl->dir = options.work_dir;
  }
  std::filesystem::create_directories(impl->dir);
  {
    std::ofstream out(impl->dir / "ca.pem", std::ios::binary | std::ios::trunc);
    out << impl->pki.ca_pem;
    if (!out) throw std::runtime_error("fake Kie: cannot write the CA file");
  }

  impl->server = std::make_unique<httplib::SSLServer>(impl->pki.server_cert.get(), impl->pki.server_key.get());
  if (!impl->server->is_valid()) throw std::runtime_error("fake Kie: TLS server set-up failed");
  // The callbacks keep this raw pointer. It stays valid when impl is moved into the server object,
  // because the Impl itself does not move.
  Impl* self = impl.get();
  // A connection keeps its thread while it waits for the client's next request
  // (clients keep idle connections open for later calls): enough threads for
  // those and for the new connections beside them.
  const std::size_t threads = std::max<std::size_t>(1, options.threads);
  impl->server->new_task_queue = [self, threads] { return new CountingPool(self->connections, threads); };
  // After 100 requests a connection is closed, and a client that goes on adds one to the
  // connection count.
  impl->server->set_keep_alive_max_count(100);
  // Answers go out at once, not after the peer's delayed acknowledgement.
  impl->server->set_tcp_nodelay(true);
  impl->server->set_read_timeout(std::chrono::seconds(30));
  impl->server->set_write_timeout(std::chrono::seconds(30));
  impl->server->set_payload_max_length(64 * 1024 * 1024);

  // One pattern takes every path, so routing is left to handle() and unknown paths are logged too.
  impl->server->Get(".*",
                    [self](const httplib::Request& req, httplib::Response& res) { self->handle(req, res, {}, {}); });
  // The reader form hands the raw body over in pieces. A multipart request fills parts and leaves
  // body empty; other requests do the reverse.
  impl->server->Post(".*",
                     [self](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                       std::string body;
                       std::vector<RecordedPart> parts;
                       if (req.is_multipart_form_data()) {
                         reader(
                             [&parts](const httplib::MultipartFormData& file) {
                               // Each part header opens a new entry, and the data that follows is
                               // added to the last one.
                               parts.push_back({file.name, {}, file.filename, file.content_type});
                               return true;
                             },
                             [&parts](const char* data, std::size_t n) {
                               if (!parts.empty()) parts.back().content.append(data, n);
                               return true;
                             });
                       } else {
                         reader([&body](const char* data, std::size_t n) {
                           body.append(data, n);
                           return true;
                         });
                       }
                       self->handle(req, res, std::move(body), std::move(parts));
                     });

  // Many clients connect at once: a deep accept queue, so that no connection
  // attempt is dropped (a dropped one waits a second for its retry). The
  // library's own queue holds 5; listening again on the bound socket deepens it.
  auto listening = std::make_shared<int>(-1);
  // The callback replaces the library's own, so the defaults are applied first. It runs while
  // binding, which is the moment to keep the descriptor. The shared pointer lets the stored
  // callback outlive this function.
  impl->server->set_socket_options([listening](socket_t sock) {
    httplib::default_socket_options(sock);
    *listening = sock;
  });
  if (options.port == 0) {
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
  } else {
    // The bool is turned into a port or -1, so one check below covers both ways of binding.
    impl->port = impl->server->bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (impl->port <= 0) throw std::runtime_error("fake Kie: cannot bind a loopback port");
  // A descriptor still at -1 means the callback never ran, so there is no socket to deepen.
  if (*listening < 0 || ::listen(*listening, 1024) != 0)
    throw std::runtime_error("fake Kie: cannot deepen the accept queue");
  // Binding was done on the calling thread, so its errors could be thrown to the caller. From here
  // on the thread must be joined before Impl is destroyed, or the program terminates.
  impl->thread = std::thread([self] { self->server->listen_after_bind(); });
  // stop() only works on a running server: wait until the accept loop runs.
  while (!impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<FakeKieServer>(new FakeKieServer(std::move(impl)));
}

FakeKieServer::FakeKieServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: sleeping answers are woken first, since the join would otherwise wait for
// their full delays.
FakeKieServer::~FakeKieServer() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under the lock, so a waiter cannot miss it between testing the flag and going to sleep.
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // The folder goes last, once no server thread is left.
  impl_->own_dir.reset();
}

std::uint16_t FakeKieServer::port() const { return static_cast<std::uint16_t>(impl_->port); }
std::filesystem::path FakeKieServer::ca_file() const { return impl_->dir / "ca.pem"; }
std::vector<std::string> FakeKieServer::connect_to() const { return {"::127.0.0.1:" + std::to_string(impl_->port)}; }

// Repeated calls queue up and are used in order, one per request.
void FakeKieServer::script(std::string_view path, FakeResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->queues[std::string(path)].push_back(std::move(response));
}

void FakeKieServer::script_task(std::string_view task_id, FakeResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->task_queues[std::string(task_id)].push_back(std::move(response));
}

// Takes effect once the scripts queued for the path are used up.
void FakeKieServer::set_fixed(std::string_view path, FakeResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->fixed[std::string(path)] = std::move(response);
}

// Files, credits, pending polls, latencies, the result image, the id counters and the connection
// count are kept.
void FakeKieServer::reset() {
  std::lock_guard lock(impl_->mu);
  impl_->queues.clear();
  impl_->task_queues.clear();
  impl_->fixed.clear();
  impl_->tasks.clear();
  impl_->payloads.clear();
  impl_->log.clear();
  // Starts from the requests still running, since a peak of zero would be lower than the present
  // load.
  impl_->peak_in_flight = impl_->in_flight;
}

void FakeKieServer::set_credits(double credits) {
  std::lock_guard lock(impl_->mu);
  impl_->credits = credits;
}

void FakeKieServer::set_pending_polls(int polls) {
  std::lock_guard lock(impl_->mu);
  // Compared at poll time, so a new value also applies to tasks that already exist.
  impl_->pending_polls = polls;
}

void FakeKieServer::set_result_image(std::string bytes, std::string content_type) {
  std::lock_guard lock(impl_->mu);
  impl_->result_image = std::move(bytes);
  impl_->result_type = std::move(content_type);
}

// The path must match the request path exactly, with its leading slash. A second call for the same
// path replaces the file.
void FakeKieServer::put_file(std::string path, std::string bytes, std::string content_type) {
  std::lock_guard lock(impl_->mu);
  impl_->files[std::move(path)] = Impl::File{std::move(bytes), std::move(content_type)};
}

void FakeKieServer::set_latency(RequestKind kind, std::chrono::milliseconds latency) {
  std::lock_guard lock(impl_->mu);
  // Read once when a request arrives, so requests already waiting keep their old delay.
  impl_->latency[static_cast<std::size_t>(kind)] = latency;
}

void FakeKieServer::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(impl_->mu);
  impl_->latency.fill(latency);
}

std::size_t FakeKieServer::peak_concurrent_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->peak_in_flight;
}

std::vector<RecordedRequest> FakeKieServer::requests() const {
  std::lock_guard lock(impl_->mu);
  // A copy, so the caller can walk through it while the server goes on logging.
  return impl_->log;
}

std::vector<RecordedRequest> FakeKieServer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log) {
    // The path is compared without its query string, so polls of different tasks all match the
    // same path.
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeKieServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  // Clears only the log; the created task payloads and the scripts stay.
  impl_->log.clear();
}

// Counts from the start of the server, and neither kind of reset sets it back.
std::size_t FakeKieServer::connection_count() const { return impl_->connections.load(); }

std::vector<nlohmann::json> FakeKieServer::created_task_payloads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->payloads;
}

// ---- images ----

std::string make_png(std::uint32_t width, std::uint32_t height, std::size_t exact_size) {
  // Three bytes per pixel. The cast comes first, so the product is not computed in 32 bits.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      // Red rises from left to right: at width 64, x 0 gives 0 and x 63 gives 255. The lower bound
      // of 1 avoids a division by zero for a single column.
      p[0] = static_cast<unsigned char>(x * 255 / std::max<std::uint32_t>(1, width - 1));
      p[1] = static_cast<unsigned char>(y * 255 / std::max<std::uint32_t>(1, height - 1));
      p[2] = 128;
    }
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) throw std::runtime_error("make_png: spng context");
  // Without this option the encoder keeps no buffer of its own to fetch below.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  // Finalizing writes the closing chunk, so the buffer holds a complete file.
  int rc = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t len = 0;
  int error = 0;
  // The buffer passes to the caller, so it outlives the context and is released with free() after
  // the copy.
  void* buffer = rc == 0 ? spng_get_png_buffer(ctx, &len, &error) : nullptr;
  spng_ctx_free(ctx);
  if (buffer == nullptr) throw std::runtime_error("make_png: encoding failed");
  std::string png(static_cast<const char*>(buffer), len);
  std::free(buffer);

  // Zero asks for the natural size.
  if (exact_size == 0 || exact_size == png.size()) return png;
  // The closing IEND chunk has no data: four bytes each for length, type and CRC.
  constexpr std::size_t kIend = 12;
  // An added chunk costs 12 bytes even without data, so growing by 1 to 11 bytes is impossible,
  // and the image cannot shrink.
  if (exact_size < png.size() + 12) throw std::runtime_error("make_png: exact size too small");
  // For a 200-byte image and an exact size of 300, the data is 88 bytes and the whole chunk 100.
  const std::size_t data_len = exact_size - png.size() - 12;
  std::string chunk;
  chunk.reserve(data_len + 12);
  put_u32(chunk, static_cast<std::uint32_t>(data_len));
  // The lower-case first letter marks the chunk as ancillary, so decoders that do not know it skip
  // it.
  chunk += "prVt";
  chunk.append(data_len, '\0');
  // The CRC covers type and data but not the length, hence the step over the first four bytes.
  const std::uint32_t crc = crc32(reinterpret_cast<const unsigned char*>(chunk.data()) + 4, chunk.size() - 4);
  put_u32(chunk, crc);
  // IEND must stay the last chunk, so the padding goes in just before it.
  png.insert(png.size() - kIend, chunk);
  return png;
}

}  // namespace vantoro::fake_kie
