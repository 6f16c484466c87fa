/*
 * Runs an httplib server on its own thread and answers from scripts held in State. Each request is
 * recorded, matched to a responder by pick, and the Answer that responder returns is turned into
 * the httplib response. One mutex guards the recorded requests and the scripts, because server
 * threads and the test use them at the same time. It is held for lookups and copies only, not
 * while a responder runs or a delay passes, so a responder may call on() or requests() itself.
 */
#include "support/fake_http_service.h"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/bounded_wait.h"

namespace pixorra::testing {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes must agree first: strncasecmp over the shorter name alone would let "Content"
    // match "Content-Type".
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

json::Json RecordedRequest::json() const {
  // The last argument turns parse exceptions off, so bad input gives a discarded value. A body
  // that is literally "null" also yields null and cannot be told apart from one that is not JSON.
  auto parsed = json::Json::parse(body, nullptr, false);
  return parsed.is_discarded() ? json::Json(nullptr) : parsed;
}

Answer Answer::json(const json::Json& body, int status) {
  return Answer{status, json::dump_compact(body), "application/json", {}, false};
}
Answer Answer::text(std::string body, int status, std::string content_type) {
  return Answer{status, std::move(body), std::move(content_type), {}, false};
}
Answer Answer::bytes(std::string body, std::string content_type) {
  return Answer{200, std::move(body), std::move(content_type), {}, false};
}

namespace {

struct Script {
  std::vector<Responder> responders;
  // Counts the answers handed out so far; it may run past the end of the list, and pick clamps it.
  std::size_t next = 0;
};

bool matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  for (const auto& [key, value] : req.headers) r.headers.emplace_back(key, value);
  r.body = req.body;
  r.remote_port = req.remote_port;
  for (const auto& [name, file] : req.files)
    r.parts.push_back({file.name, file.filename, file.content_type, file.content});
  return r;
}

}  // namespace

struct FakeHttpService::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
  std::map<std::pair<std::string, std::string>, Script> scripts;

  // Returns a copy of the responder, so it can run after the lock is released even if on()
  // replaces the script meanwhile.
  std::optional<Responder> pick(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    Script* best = nullptr;
    std::size_t best_length = 0;
    for (auto& [key, script] : scripts) {
      const auto& [method, pattern] = key;
      // A script with an empty list counts as none: a shorter pattern may still match, otherwise
      // the request gets the 404.
      if (method != request.method || !matches(pattern, request.path) || script.responders.empty()) continue;
      if (!best || pattern.size() > best_length) best = &script, best_length = pattern.size();
    }
    if (!best) return std::nullopt;
    // With two responders, next values of 0, 1, 2 and 3 pick the first, then the second three
    // times. The subtraction cannot wrap, as empty scripts were skipped above.
    Responder responder = best->responders[std::min(best->next, best->responders.size() - 1)];
    ++best->next;
    return responder;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request = record(req);
    {
      // Recorded before the answer is made, so a test can see a request whose answer is still held
      // back. The lock ends with this block because pick takes the same mutex, which is not
      // recursive.
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    auto responder = pick(request);
    Answer answer = responder ? (*responder)(request)
                              : Answer::text("no answer scripted for " + request.method + " " + request.path, 404);
    if (answer.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.break_body) {
      // httplib calls the provider after this function has returned and the answer is gone, so the
      // provider shares ownership of its own copy. A body of 10 bytes is announced as 1034, which
      // leaves the client waiting for 1024 that never come.
      auto body = std::make_shared<std::string>(answer.body);
      res.set_content_provider(body->size() + 1024, answer.content_type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !body->empty()) sink.write(body->data(), body->size());
                                 return false;  // ends the connection before the announced length
                               });
    } else if (answer.endless) {
      // An empty body is replaced by 64 KiB of filler, so that each call has something to send.
      auto piece = std::make_shared<std::string>(answer.body.empty() ? std::string(65536, 'x') : answer.body);
      res.set_chunked_content_provider(answer.content_type, [piece](size_t, httplib::DataSink& sink) {
        return sink.write(piece->data(), piece->size());  // false once the client has gone
      });
    } else {
      res.set_content(answer.body, answer.content_type);
    }
  }
};

FakeHttpService::FakeHttpService() : state_(std::make_unique<State>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { state_->handle(req, res); };
  // httplib routes by method, so each method gets its own catch-all; the choice by path is made in
  // pick.
  state_->server.Get(".*", handler);
  state_->server.Post(".*", handler);
  state_->server.Put(".*", handler);
  state_->server.Delete(".*", handler);
  state_->server.Patch(".*", handler);
  // Idle kept-alive connections would hold up the shutdown otherwise.
  state_->server.set_keep_alive_timeout(1);
  // Bound before the thread starts, so the port is known and a failure can be thrown to the caller
  // from here.
  state_->port = state_->server.bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("fake HTTP service could not bind 127.0.0.1");
  state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  // httplib's stop() has no effect on a server that is not running yet, so a service destroyed too
  // early would hang in the join.
  while (!state_->server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake HTTP service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHttpService::~FakeHttpService() {
  // stop() makes the listening call return. The join must come before State is destroyed, since
  // the thread still uses it, and it can take as long as an answer being held back.
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeHttpService::port() const {
  return state_->port;
}

std::string FakeHttpService::origin() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

void FakeHttpService::on(std::string method, std::string path, Answer answer) {
  on(std::move(method), std::move(path), std::vector<Answer>{std::move(answer)});
}

void FakeHttpService::on(std::string method, std::string path, std::vector<Answer> answers) {
  Script script;
  // Each responder owns a copy of its answer and returns a fresh one, so the last can repeat
  // unchanged.
  for (auto& answer : answers) script.responders.push_back([answer](const RecordedRequest&) { return answer; });
  std::lock_guard lock(state_->mutex);
  // The assignment replaces the whole script, position included, so scripting an endpoint again
  // starts from its first answer.
  state_->scripts[{std::move(method), std::move(path)}] = std::move(script);
}

void FakeHttpService::on(std::string method, std::string path, Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[{std::move(method), std::move(path)}] = Script{{std::move(responder)}, 0};
}

std::vector<RecordedRequest> FakeHttpService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeHttpService::requests_to(std::string_view method, std::string_view path) const {
  std::vector<RecordedRequest> out;
  std::lock_guard lock(state_->mutex);
  for (const auto& r : state_->requests)
    if (r.method == method && matches(path, r.path)) out.push_back(r);
  return out;
}

std::size_t FakeHttpService::count(std::string_view method, std::string_view path) const {
  return requests_to(method, path).size();
}

void FakeHttpService::clear_requests() {
  std::lock_guard lock(state_->mutex);
  // Only the record is emptied; the scripts stay, and so do their positions.
  state_->requests.clear();
}

}  // namespace pixorra::testing
