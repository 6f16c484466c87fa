// Chunked media upload (a 100 MB image: INIT, 1 MiB Base64 APPENDs, FINALIZE)
// to a loopback stand-in for X against curl, in turns:
//   - curl sending the same requests (the same headers and bodies, the bodies
//     prepared beforehand, so curl does no Base64 work; one process, one
//     connection): our client's own cost;
//   - curl sending the file as one raw application/octet-stream request: the
//     cost of the upload protocol and our client together.
// curl streams each body from its file (-T with POST), its fastest way to send
// a file; loading it into memory first (--data-binary @file) is slower here.
// Throughput is file bytes per second; every request of every side must get a
// 2xx answer and the chunk sides must deliver the same bytes. Goal: our
// throughput at least 0.7 of each reference. The peak resident memory of the
// upload is printed on standard error.
#include <fmt/format.h>
#include <httplib.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ffmpeg/process.h"
#include "support/compare.h"
#include "util/encoding.h"
#include "x_api/x_api_client.h"

namespace fs = std::filesystem;
using namespace pixorra;
using namespace pixorra::bench;

namespace {

constexpr std::size_t kFileSize = 100 * 1000 * 1000;
constexpr std::size_t kChunkSize = 1024 * 1024;  // as the client cuts the file
const std::string kMediaId = "bench-media";

double peak_resident_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// What the stand-in received since the last reset.
struct Received {
  std::atomic<std::size_t> requests{0}, bytes{0};
  void reset() { requests = 0, bytes = 0; }
};

// The bodies the client sends for `file`, one file each, in order.
std::vector<fs::path> write_chunk_bodies(const std::string& file, const fs::path& dir) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> bodies{
      fmt::format(R"({{"command":"INIT","total_bytes":{},"media_type":"image/png","media_category":"tweet_image"}})",
                  bytes.size())};
  for (std::size_t offset = 0, index = 0; offset < bytes.size(); offset += kChunkSize, ++index) {
    bodies.push_back(fmt::format(R"({{"command":"APPEND","media_id":"{}","segment_index":{},"media":"{}"}})", kMediaId,
                                 index, util::base64_encode(std::string_view(bytes).substr(offset, kChunkSize))));
  }
  bodies.push_back(fmt::format(R"({{"command":"FINALIZE","media_id":"{}"}})", kMediaId));
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    paths.push_back(dir / fmt::format("body-{:04}.json", i));
    std::ofstream(paths.back(), std::ios::binary) << bodies[i];
  }
  return paths;
}

// A curl configuration sending every body to `url` in order over one connection.
fs::path write_curl_config(const std::vector<fs::path>& bodies, const std::string& url, const fs::path& dir) {
  auto config = dir / "chunks.curl";
  std::ofstream out(config);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (i > 0) out << "next\n";
    out << "url = \"" << url << "\"\nnoproxy = \"*\"\nsilent\noutput = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n"
        << "header = \"Authorization: Bearer bench-token\"\nheader = \"Content-Type: application/json\"\n"
        << "header = \"Expect:\"\n"
        << "request = \"POST\"\nupload-file = \"" << bodies[i].string() << "\"\n";
  }
  return config;
}

// Runs curl and answers whether it printed exactly `answers` status lines, each 2xx.
bool curl_all_2xx(const std::vector<std::string>& arguments, std::size_t answers) {
  auto run = ffmpeg::run_process("curl", arguments);
  if (!run || !run->succeeded()) {
    std::fprintf(stderr, "curl failed: %s\n", run ? run->standard_error.c_str() : run.error().display().c_str());
    return false;
  }
  std::size_t lines = 0;
  for (std::size_t start = 0; start < run->standard_output.size(); ++lines) {
    auto end = run->standard_output.find('\n', start);
    std::string code = run->standard_output.substr(start, end - start);
    if (code.size() != 3 || code[0] != '2') {
      std::fprintf(stderr, "curl got HTTP %s\n", code.c_str());
      return false;
    }
    start = end == std::string::npos ? run->standard_output.size() : end + 1;
  }
  if (lines != answers) std::fprintf(stderr, "curl answered %zu requests of %zu\n", lines, answers);
  return lines == answers;
}

}  // namespace

int main() {
  Received received;
  // The stand-in reads each body as it arrives, keeping only its start, so that
  // it costs the same per byte whatever the request's size.
  httplib::Server server;
  auto receive = [&](const httplib::ContentReader& reader) {
    std::string head;
    reader([&](const char* data, std::size_t length) {
      if (head.size() < 24) head.append(data, std::min(length, 24 - head.size()));
      received.bytes += length;
      return true;
    });
    received.requests += 1;
    return head;
  };
  server.Post("/2/media/upload",
              [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                auto head = receive(reader);
                if (head.find("\"INIT\"") != std::string::npos || head.find("\"FINALIZE\"") != std::string::npos)
                  res.set_content(R"({"data":{"id":")" + kMediaId + R"("}})", "application/json");
                else
                  res.status = 204;
              });
  server.Post("/sink", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
    receive(reader);
    res.status = 204;
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  auto dir = fs::temp_directory_path() / ("pixorra-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bodies");
  const std::string file = (dir / "upload.png").string();
  {
    // Written in pieces so the peak memory below is the upload's own.
    std::ofstream out(file, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::size_t done = 0; done < kFileSize; done += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(((done + i) * 2654435761u) >> 13);
      out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), kFileSize - done)));
    }
  }
  const double baseline_mb = peak_resident_mb();
  double upload_peak_mb = 0;

  x_api::XSettings settings;
  settings.api_origin = origin;
  x_api::XApiClient client(settings);
  std::size_t chunk_requests = 0, chunk_bytes = 0;
  auto ours = [&]() -> std::optional<double> {
    received.reset();
    auto seconds = time_it([&] {
      auto id = client.upload_media("bench-token", file);
      if (!id) std::fprintf(stderr, "upload failed: %s\n", id.error().display().c_str());
      return id.has_value();
    });
    if (upload_peak_mb == 0) upload_peak_mb = peak_resident_mb();  // before any curl body lands in the server
    chunk_requests = received.requests, chunk_bytes = received.bytes;
    if (!seconds) return std::nullopt;
    return kFileSize / 1e6 / *seconds;
  };
  auto curl_chunks_config = fs::path();
  auto curl_chunks = [&]() -> std::optional<double> {
    if (curl_chunks_config.empty()) {  // after our first upload, so that the bodies come from our own sizes
      auto bodies = write_chunk_bodies(file, dir / "bodies");
      curl_chunks_config = write_curl_config(bodies, origin + "/2/media/upload", dir);
    }
    received.reset();
    std::size_t expected = chunk_requests;
    auto seconds = time_it([&] { return curl_all_2xx({"-K", curl_chunks_config.string()}, expected); });
    if (!seconds || received.requests != chunk_requests || received.bytes != chunk_bytes) {
      std::fprintf(stderr, "curl's chunk requests differ from ours: %zu requests, %zu bytes against %zu, %zu\n",
                   received.requests.load(), received.bytes.load(), chunk_requests, chunk_bytes);
      return std::nullopt;
    }
    return kFileSize / 1e6 / *seconds;
  };
  auto curl_raw = [&]() -> std::optional<double> {
    received.reset();
    auto seconds = time_it([&] {
      return curl_all_2xx(
          {"-s", "-o", "/dev/null", "-w", "%{http_code}\\n", "--noproxy", "*", "-H",
           "Content-Type: application/octet-stream", "-H", "Expect:", "-X", "POST", "-T", file, origin + "/sink"},
          1);
    });
    if (!seconds || received.bytes != kFileSize) return std::nullopt;
    return kFileSize / 1e6 / *seconds;
  };

  std::fprintf(stderr, "upload of a 100 MB file (MB/s):\n");
  auto samples = take_turns(rounds_or(5), {"chunked upload", "curl, same requests", "curl, one raw request"},
                            {ours, curl_chunks, curl_raw});
  fs::remove_all(dir);
  server.stop();
  thread.join();
  if (!samples) return 1;

  std::fprintf(stderr,
               "peak resident before uploading: %.1f MB; after the first upload: %.1f MB (file %.1f MB + one "
               "chunk's Base64 1.4 MB beside the process's own)\n",
               baseline_mb, upload_peak_mb, kFileSize / 1e6);
  report_ratio("x_upload", "100 MB chunked upload vs curl sending the same requests", (*samples)[0], (*samples)[1],
               "MB/s", 1, at_least(0.7));
  report_ratio("x_upload", "100 MB chunked upload vs curl, one raw request", (*samples)[0], (*samples)[2], "MB/s", 1,
               at_least(0.7));
  return 0;
}
