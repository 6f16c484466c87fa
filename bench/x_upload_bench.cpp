// Chunked media upload to a loopback stand-in for X, against curl sending the
// same file to the same server in the same run. Prints both throughputs (file
// bytes per second) and their ratio; the goal is a ratio of at least 0.7.
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "storage/secrets.h"
#include "x_api/x_api_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileSize = 100 * 1000 * 1000;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_resident_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main() {
  httplib::Server server;
  server.Post("/2/media/upload", [](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("\"INIT\"") != std::string::npos && req.body.size() < 200)
      res.set_content(R"({"data":{"id":"bench-media"}})", "application/json");
    else if (req.body.find("\"FINALIZE\"") != std::string::npos && req.body.size() < 200)
      res.set_content(R"({"data":{"id":"bench-media"}})", "application/json");
    else
      res.status = 204;
  });
  server.Post("/sink", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string origin = "http://127.0.0.1:" + std::to_string(port);

  auto file = std::filesystem::temp_directory_path() / ("pixorra-upload-bench-" + std::to_string(::getpid()) + ".png");
  {
    // Written in pieces so the peak memory below is the upload's own.
    std::ofstream out(file, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::size_t done = 0; done < kFileSize; done += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(((done + i) * 2654435761u) >> 13);
      out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), kFileSize - done)));
    }
  }

  pixorra::x_api::XSettings settings;
  settings.api_origin = origin;
  pixorra::x_api::XApiClient client(settings);

  double ours = 1e300, theirs = 1e300, upload_peak_mb = 0, baseline_mb = peak_resident_mb();
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto id = client.upload_media("bench-token", file.string());
    if (!id) {
      std::fprintf(stderr, "upload failed: %s\n", id.error().display().c_str());
      return 1;
    }
    ours = std::min(ours, seconds_since(start));
    if (round == 0) upload_peak_mb = peak_resident_mb();  // before curl's body lands in the server

    start = Clock::now();
    std::string command = "curl -s -o /dev/null --noproxy '*' --data-binary @" + file.string() + " " + origin + "/sink";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs = std::min(theirs, seconds_since(start));
  }
  std::filesystem::remove(file);
  server.stop();
  thread.join();

  double mb = kFileSize / 1e6;
  std::printf("chunked upload: %.1f MB/s (best of %d)\n", mb / ours, kRounds);
  std::printf("curl:           %.1f MB/s (best of %d)\n", mb / theirs, kRounds);
  std::printf("ratio:          %.2f (goal >= 0.70)\n", theirs / ours);
  // The bound: the file plus one chunk's Base64 (about 101.4 MB), beside the
  // process's own code and the stand-in server's request buffers.
  std::printf("peak resident before uploading:      %.1f MB\n", baseline_mb);
  std::printf("peak resident after the first upload:  %.1f MB (file %.1f MB + one chunk's Base64 1.4 MB)\n",
              upload_peak_mb, mb);
  return 0;
}
