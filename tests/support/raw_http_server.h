#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/bounded_wait.h"

namespace pixorra::testing {

// What the raw server does with one request.
struct RawAct {
  enum class Kind {
    Answer,   // a whole answer; the connection stays open for the next request
    Drop,     // closes the connection once the request (body included) is read
    Stall,    // reads the request and never answers
    Partial,  // the head announcing `announced` body bytes, then `body`, then silence
    Endless,  // a 2xx head without a length, `body`, then bytes for as long as the peer reads
    Runs,     // a whole 2xx answer whose body is `runs`, made as it is sent
    Trickle,  // a whole answer whose body comes in `pieces` parts, `gap` apart
  };
  Kind kind = Kind::Answer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t announced = 0;
  int pieces = 1;
  std::chrono::milliseconds gap{0};
  // Each text repeated so many times: large bodies that the server never holds.
  std::vector<std::pair<std::string, std::uint64_t>> runs;

  static RawAct answer(int status, std::string body, std::string content_type = "application/json");
  static RawAct drop() { return {Kind::Drop}; }
  static RawAct stall() { return {Kind::Stall}; }
  static RawAct partial(int status, std::size_t announced, std::string body);
  // `prefix` first, then "x" bytes for ever (valid Base64 inside a JSON string).
  static RawAct endless(std::string prefix = {}) { return {Kind::Endless, 200, std::move(prefix)}; }
  static RawAct runs_of(std::vector<std::pair<std::string, std::uint64_t>> runs);
  static RawAct trickle(std::string body, int pieces, std::chrono::milliseconds gap);
};

// One request as the raw server read it.
struct RawRequest {
  std::string method;
  std::string target;
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next...
};

// A bare HTTP/1.1 server on 127.0.0.1 that stalls, drops and breaks off on
// purpose, where a well-behaved test server cannot. Requests get the scripted
// acts in arrival order; the last act repeats. Stopping it closes every
// connection, so a client stuck on it is released.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::vector<RawAct> acts);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"
  std::string url(const std::string& target) const { return origin() + target; }

  std::vector<RawRequest> requests() const;
  int connections() const;
  // Body bytes written so far by endless answers.
  std::uint64_t endless_bytes_sent() const;
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// `json` with spaces after it up to `size` bytes: the same JSON value, an
// answer of exactly that size.
std::string padded_to(std::string json, std::size_t size);

// A loopback port whose accept queue is full, so a new connection is never
// established: a stand-in for an address that does not answer.
class UnreachablePort {
 public:
  UnreachablePort();
  ~UnreachablePort();
  UnreachablePort(const UnreachablePort&) = delete;
  UnreachablePort& operator=(const UnreachablePort&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Runs `call`; when it has not ended after `deadline` the test fails and
// `release` (stopping the server it waits on) lets it end.
template <typename Call>
auto ends_within(std::chrono::seconds deadline, Call call, const std::function<void()>& release) {
  auto future = std::async(std::launch::async, std::move(call));
  if (WaitingFor waiting("the call to end"); future.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "the call still waits after " << deadline.count() << " s";
    release();
  }
  return get_within(future, "the call after its server stopped");
}

}  // namespace pixorra::testing
