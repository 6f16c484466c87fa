// What image answers cost in memory: the process's resident size before,
// at its peak during and after image generations against a local stand-in for
// the xAI service, each scenario in a fresh process of its own.
//   image_memory               every scenario, one table
//   image_memory <scenario>    one scenario in this process (what the table runs)
// Scenarios: an endless Base64 image (one call, eight at once) and a large
// genuine answer of eight noise PNGs (one call, eight at once). Not a test:
// figures depend on the allocator and the machine; compare builds side by side.
#include <httplib.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/process.h"
#include "grok/grok_client.h"
#include "storage/data_dir.h"
#include "storage/thumbnail.h"
#include "util/encoding.h"

namespace {

namespace fs = std::filesystem;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Resets the peak (VmHWM) to the present size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A PNG of random pixels: as large as an image of that size gets.
std::string noise_png(int width, int height) {
  if (VIPS_INIT("image_memory") != 0) return {};
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  std::mt19937 random(7);
  for (auto& p : pixels) p = static_cast<unsigned char>(random());
  VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  size_t length = 0;
  std::string png;
  if (image && vips_pngsave_buffer(image, &buffer, &length, "compression", 1, nullptr) == 0) {
    png.assign(static_cast<const char*>(buffer), length);
    g_free(buffer);
  }
  if (image) g_object_unref(image);
  return png;
}

struct Scenario {
  const char* name;
  bool endless;
  int calls;
};

const Scenario kScenarios[] = {
    {"endless-1", true, 1},
    {"endless-8", true, 8},
    {"large-1", false, 1},
    {"large-8", false, 8},
};

int run_scenario(const Scenario& scenario) {
  // Everything the storage writes goes to a folder of this run.
  const fs::path home = fs::temp_directory_path() / ("image-memory-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

  std::string answer;
  if (!scenario.endless) {
    const std::string png = noise_png(2048, 1536);
    std::string b64 = pixorra::util::base64_encode(png);
    answer = R"({"data":[)";
    for (int i = 0; i < 8; ++i) answer += std::string(i ? "," : "") + R"({"b64_json":")" + b64 + R"("})";
    answer += "]}";
    std::fprintf(stderr, "answer: 8 PNGs of %zu bytes, %zu bytes in all\n", png.size(), answer.size());
  }

  httplib::Server server;
  server.Post("/v1/images/generations", [&](const httplib::Request&, httplib::Response& res) {
    if (!scenario.endless) {
      // Sent from the one copy, so that the server side adds nothing per call.
      res.set_content_provider(answer.size(), "application/json",
                               [&answer](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(answer.data() + offset, std::min<size_t>(length, 1 << 16));
                               });
      return;
    }
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      static const std::string chunk(1 << 16, 'A');
      if (offset == 0) {
        const std::string head = R"({"data":[{"b64_json":")";
        return sink.write(head.data(), head.size());
      }
      return sink.write(chunk.data(), chunk.size());
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  pixorra::grok::GrokClient client("http://127.0.0.1:" + std::to_string(port));
  const fs::path media_dir = pixorra::storage::vault_media_dir().value();
  pixorra::grok::GenerateOptions options{"noise", 8, "1:1", "quality", std::nullopt, std::nullopt, std::nullopt};
  const long before = status_kib("VmRSS");
  reset_peak();
  std::vector<std::thread> calls;
  std::vector<std::string> outcomes(static_cast<std::size_t>(scenario.calls));
  for (int i = 0; i < scenario.calls; ++i) {
    calls.emplace_back([&, i] {
      auto done = client.generate_images("key", options, media_dir, pixorra::storage::create_thumbnail);
      outcomes[static_cast<std::size_t>(i)] =
          done ? std::to_string(done->size()) + " images" : done.error().display().substr(0, 120);
    });
  }
  for (auto& call : calls) call.join();
  const long peak = status_kib("VmHWM");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = status_kib("VmRSS");
  server.stop();
  serving.join();
  fs::remove_all(home);
  std::printf("%-10s before %7.1f MiB  peak %7.1f MiB  after %7.1f MiB  (%s)\n", scenario.name, before / 1024.0,
              peak / 1024.0, after / 1024.0, outcomes[0].c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    for (const auto& scenario : kScenarios) {
      if (std::string(argv[1]) == scenario.name) return run_scenario(scenario);
    }
    std::fprintf(stderr, "unknown scenario %s\n", argv[1]);
    return 2;
  }
  int failed = 0;
  for (const auto& scenario : kScenarios) {
    auto run = pixorra::ffmpeg::run_process(argv[0], {scenario.name});
    if (!run || !run->succeeded()) {
      std::fprintf(stderr, "%s failed: %s\n", scenario.name, run ? run->standard_error.c_str() : "could not start");
      failed = 1;
      continue;
    }
    std::fputs(run->standard_output.c_str(), stdout);
  }
  return failed;
}
