/*
 * Runs the generate_video command from dispatch to reply and checks the answer, the progress
 * events, the requests sent, the media folder, the vault and the usage count. A test first scripts
 * the fake service with a start answer, poll answers and a clip file, then calls run(), which
 * dispatches the command and blocks until its reply arrives; the checks follow. The fixture holds
 * the state they share: the temporary data home, the fake service, the database and the recorded
 * events. Derived fixtures change the key or the limits through virtual hooks that SetUp reads.
 * Two tests stand outside the fixture: one kills a worker process during a download, the other
 * checks how seconds are converted.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "commands/video_commands.h"
#include "db/database.h"
#include "ffmpeg/runner.h"
#include "grok/grok_client.h"
#include "grok/video.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"
#include "storage/unfinished_writes.h"
#include "support/bounded_wait.h"
#include "support/fake_xai_service.h"
#include "support/killed_run.h"
#include "support/media_fixtures.h"
#include "support/raw_http_server.h"
#include "support/temp_data_home.h"

namespace pixorra::grok::video {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::Answer;
using testing::FakeXaiService;

constexpr std::string_view kRendering = "Rendering video\u2026 (this may take several minutes)";

// The command end to end: fake xAI service, real ffmpeg, real vault database, real keyring.
class VideoRunTest : public ::testing::Test {
 protected:
  // Hooks for derived fixtures. They are called from SetUp and not from a constructor, because a
  // virtual call made while the base is being constructed would not reach the override.
  virtual bool with_key() const { return true; }
  virtual XaiLimits limits() const { return {}; }

  void SetUp() override {
    if (with_key()) {
      ASSERT_TRUE(storage::secrets::save_secret("xai_api_key", "test-key"));
    } else {
      // The key is removed rather than assumed absent, so the test does not depend on what the
      // store held before.
      ASSERT_TRUE(storage::secrets::current_store()->remove("xai_api_key"));
    }
    auto state = std::make_shared<commands::AppState>();
    // Ownership moves into a shared_ptr because the app state and the fixture both hold the
    // database: the command writes through the same object that the tests read afterwards.
    db = std::shared_ptr<db::Database>(db::Database::open(home.data_dir() / "vault.db").value().release());
    state->db = db;
    state->grok_client = std::make_shared<GrokClient>(fake.origin(), limits());
    // The sink may be called from another thread than the test's, hence the lock. The tests read
    // `events` without it, and only once the reply is in. An event under another name fails the
    // test but is still recorded.
    dispatcher = std::make_unique<commands::Dispatcher>(state, [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(name, "video-progress");
      events.push_back(payload.get<std::string>());
    });
    commands::register_video_commands(*dispatcher, {std::chrono::milliseconds(0), 240});
  }

  // Turns the callback-style dispatch into a blocking call: the callback fulfils the promise and
  // the test waits on its future. The command has to answer exactly once, since a second set_value
  // on the same promise throws.
  commands::Reply run(Json options) {
    std::promise<commands::Reply> answer;
    dispatcher->dispatch_command({"generate_video", commands::Payload::from_json(Json{{"options", options}}),
                                  [&](commands::Reply r) { answer.set_value(std::move(r)); }});
    return testing::get_within(answer.get_future(), "the video's answer");
  }

  // The two prompts differ on purpose, and the user prompt has spaces around it: the tests expect
  // "a fox" in the stored item and in the request, which shows that userPrompt is the one used and
  // that it is trimmed. The null image path stands for a run from text alone.
  static Json options(std::uint32_t duration, std::string aspect = "9:16") {
    return Json{{"prompt", "page plan"}, {"aspectRatio", aspect},      {"duration", duration},
                {"resolution", "720p"},  {"sourceImagePath", nullptr}, {"userPrompt", "  a fox  "}};
  }

  // A render answering a first clip of 15 s, then extension starts answering
  // the request ids `ids` in turn.
  void first_clip_then_extensions(const std::vector<std::string>& ids) {
    fake.answer_video_generations(Answer::json(FakeXaiService::video_started("r1")));
    render("r1", clip("first.mp4", 15), 15);
    std::vector<Answer> started;
    // One start answer per id, so that successive extension requests get different request ids and
    // each can be given its own clip through render().
    for (const auto& id : ids) started.push_back(Answer::json(FakeXaiService::video_started(id)));
    fake.http().on("POST", std::string(FakeXaiService::kVideoExtensions), std::move(started));
  }

  // Serves a generated clip of `seconds` and answers its address.
  std::string clip(const std::string& name, double seconds) {
    auto path = clips.path() / name;
    // At 10 frames a second one frame lasts 0.1 s, which sets the scale for the tolerances on
    // lengths and frame counts in the tests below.
    testing::make_clip(path, {seconds, "64x36", 10, 8000});
    return fake.serve_file(name, testing::read_file(path), "video/mp4");
  }

  // A render request `id` that is pending once and then done with `url` and,
  // when given, `duration` as the clip's length.
  void render(const std::string& id, const std::string& url, std::optional<Json> duration = std::nullopt) {
    // The optional separates three answers: left empty, the "duration" key is absent;
    // Json(nullptr) sends the key with a null; a number sends that length. The pending answer that
    // comes first is why the expected event lists hold one "Still rendering" line per render.
    Json video{{"url", url}};
    if (duration) video["duration"] = *duration;
    fake.answer_video_status(
        id, {Answer::json(Json{{"status", "pending"}}), Answer::json(Json{{"status", "done"}, {"video", video}})});
  }

  // A run for `target` seconds whose render answers `bytes` as its clip,
  // with `reported` seconds.
  commands::Reply run_serving(const std::string& bytes, std::optional<Json> reported, std::uint32_t target) {
    // The id and the file name are the same on each call, so a loop over cases can call this
    // repeatedly, each call setting up the answers anew for its own clip.
    fake.answer_video_generations(Answer::json(FakeXaiService::video_started("r")));
    render("r", fake.serve_file("clip.mp4", bytes, "video/mp4"), reported);
    return run(options(target));
  }

  std::vector<std::string> media_files() const {
    std::vector<std::string> names;
    // Directory order is unspecified, so the names are sorted before they are compared. This
    // iterator throws if the media folder does not exist.
    for (const auto& entry : fs::directory_iterator(home.data_dir() / "media")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Together these two counts tell whether a run was kept: a success adds one to both, a failure
  // must change neither.
  std::size_t vault_size() { return db->list_vault_items(std::nullopt, false).value().size(); }
  std::uint32_t video_usage() { return db->get_usage_stats().value().video_generations; }

  // Declared before the database and the dispatcher, and therefore destroyed after them: the
  // database file lies in this directory and must be closed before the directory goes.
  testing::TempDataHome home;
  testing::TempDir clips;
  FakeXaiService fake;
  std::shared_ptr<db::Database> db;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(VideoRunTest, ShortClipIsTrimmedExactlyAndStored) {
  fake.answer_video_generations(Answer::json(FakeXaiService::video_started("r1")));
  // The clip is 0.4 s longer than the 10 s asked for, so the run has something to trim. Left as it
  // came, it would miss the 0.15 s tolerance of the probe below.
  render("r1", clip("first.mp4", 10.4), 10.4);

  auto reply = run(options(10, "21:9"));
  ASSERT_TRUE(reply.ok) << reply.json;
  auto media = Json::parse(reply.json);
  const std::string id = media["id"];
  EXPECT_EQ(media["filePath"], (home.data_dir() / "media" / (id + ".mp4")).string());
  EXPECT_EQ(media["thumbnailPath"], (home.data_dir() / "thumbnails" / (id + "_thumb.jpg")).string());
  EXPECT_EQ(media["prompt"], "a fox");
  EXPECT_TRUE(media["url"].is_null());
  EXPECT_EQ(media["mediaType"], "video");
  EXPECT_EQ(media["duration"], 10);
  EXPECT_NEAR(ffmpeg::probe_duration(media["filePath"].get<std::string>()).value(), 10.0, 0.15);
  EXPECT_EQ(media_files(), std::vector<std::string>{id + ".mp4"});

  // The whole list is compared, so a missing, extra or reordered progress line fails the test. The
  // trim comes last because it works on the downloaded file.
  EXPECT_EQ(events, (std::vector<std::string>{"Generating short clip (will trim to 10s)\u2026", std::string(kRendering),
                                              "Still rendering\u2026 (0 min elapsed)", "Downloading video\u2026",
                                              "Trimming to exact length (10s)\u2026"}));
  auto body = fake.requests_to("POST", FakeXaiService::kVideoGenerations).at(0).json();
  // A short run wraps the user's text: an instruction about the length comes first and the scene
  // last. A 15 s run sends the text alone, as the test of the expired render checks.
  EXPECT_TRUE(body["prompt"].get<std::string>().starts_with("Create a SHORT 10-second video."));
  EXPECT_TRUE(body["prompt"].get<std::string>().ends_with(" Scene: a fox"));
  EXPECT_EQ(body["duration"], 10);
  // The run was asked for 21:9. The request carries 9:16, while the vault item keeps the ratio the
  // user chose, so the two values must not be taken from one another.
  EXPECT_EQ(body["aspect_ratio"], "9:16");
  EXPECT_FALSE(body.contains("image"));
  // The download carries no credential.
  EXPECT_FALSE(fake.requests_to("GET", "/files/first.mp4").at(0).header("Authorization"));

  auto items = db->list_vault_items(std::nullopt, false).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, id);
  EXPECT_EQ(items[0].aspect_ratio, "21:9");
  EXPECT_EQ(items[0].duration, 10u);
  EXPECT_EQ(items[0].media_type, "video");
  EXPECT_EQ(video_usage(), 1u);
}

TEST_F(VideoRunTest, LongVideoIsExtendedSegmentBySegment) {
  // Each continuation holds the uploaded tail followed by the new seconds.
  first_clip_then_extensions({"e2", "e3"});
  render("e2", clip("ext2.mp4", 25));  // tail 15 s from 0: replaces the clip
  render("e3", clip("ext3.mp4", 20));  // tail 15 s from 10 s: stitched after a 10 s prefix

  auto reply = run(options(30));
  ASSERT_TRUE(reply.ok) << reply.json;
  auto media = Json::parse(reply.json);
  const std::string id = media["id"];
  EXPECT_EQ(media["duration"], 30);
  // The tolerance is three frames at 10 frames a second, wider than for a single clip because the
  // result is joined from two pieces.
  EXPECT_NEAR(ffmpeg::probe_duration(media["filePath"].get<std::string>()).value(), 30.0, 0.3);
  EXPECT_EQ(media_files(), std::vector<std::string>{id + ".mp4"}) << "work files are removed";

  const std::string still = "Still rendering\u2026 (0 min elapsed)";
  // The plan for 30 s is 15 + 10 + 5. The first extension uploads the tail of a 15 s video, which
  // is all of it, so the 25 s answer replaces the video and no stitching is announced. The second
  // uploads the tail from 10 s on, so the first 10 s are joined with the 20 s answer to make 30 s.
  std::vector<std::string> expected = {"Starting segment 1/3\u2026",
                                       std::string(kRendering),
                                       still,
                                       "Downloading video\u2026",
                                       "Extending segment 2/3 (+10s)\u2026",
                                       "Uploading 15s tail for extension (+10s)\u2026",
                                       std::string(kRendering),
                                       still,
                                       "Downloading extended segment\u2026",
                                       "Extending segment 3/3 (+5s)\u2026",
                                       "Uploading 15s tail for extension (+5s)\u2026",
                                       std::string(kRendering),
                                       still,
                                       "Downloading extended segment\u2026",
                                       "Stitching extended segment\u2026"};
  auto got = events;
  if (!got.empty() && got.back().starts_with("Trimming")) got.pop_back();  // a few frames over is trimmed
  EXPECT_EQ(got, expected);

  auto extensions = fake.requests_to("POST", FakeXaiService::kVideoExtensions);
  ASSERT_EQ(extensions.size(), 2u);
  auto first = extensions[0].json();
  // An extension request gives the seconds to add, not the length of the resulting clip: 10 for
  // the second segment and 5 for the third, although the clips that come back last 25 s and 20 s.
  EXPECT_EQ(first["duration"], 10);
  EXPECT_TRUE(first["prompt"].get<std::string>().starts_with(
      "Continue the video seamlessly \u2014 part 2 of 3 (target 30 seconds total)."));
  EXPECT_TRUE(first["video"]["url"].get<std::string>().starts_with("data:video/mp4;base64,"));
  EXPECT_EQ(extensions[1].json()["duration"], 5);
  EXPECT_EQ(vault_size(), 1u);
}

TEST_F(VideoRunTest, AContinuationThatDoesNotLengthenStopsTheRun) {
  fake.answer_video_generations(Answer::json(FakeXaiService::video_started("r1")));
  // The first clip is served again as its own continuation. It holds the 15 s tail and no new
  // seconds, so the video would stay at 15 s and further passes would bring it no closer to 30 s.
  // The run must give up after this one extension request.
  const auto same = clip("first.mp4", 15);
  render("r1", same, 15);
  fake.answer_video_extensions(Answer::json(FakeXaiService::video_started("e")));
  render("e", same);

  auto reply = run(options(30));
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(Json::parse(reply.json)
                  .get<std::string>()
                  .starts_with("Video extension stopped \u2014 segment 2 did not lengthen the video"))
      << reply.json;
  EXPECT_EQ(fake.requests_to("POST", FakeXaiService::kVideoExtensions).size(), 1u);
  EXPECT_EQ(vault_size(), 0u);
  EXPECT_EQ(video_usage(), 0u);
}

// Here each pass does make progress, so the check for a continuation that adds nothing does not
// end the run; the limit on passes has to. The continuations last 16 s, the 15 s tail and one new
// second, so the video grows from 15 s to 16, 17, 18, 19 and 20 s and is still short of 25 s after
// the fifth pass.
TEST_F(VideoRunTest, ExtensionPassesAreCapped) {
  fake.answer_video_generations(Answer::json(FakeXaiService::video_started("r1")));
  render("r1", clip("first.mp4", 15), 15);
  // Every continuation adds one second only.
  fake.answer_video_extensions(Answer::json(FakeXaiService::video_started("e")));
  render("e", clip("ext.mp4", 16));

  auto reply = run(options(25));  // two planned segments: at most five passes
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(Json::parse(reply.json).get<std::string>(),
            "Video extension stopped after 5 segments without reaching 25s \u2014 try a shorter target duration.");
  EXPECT_EQ(fake.requests_to("POST", FakeXaiService::kVideoExtensions).size(), 5u);
  EXPECT_EQ(vault_size(), 0u);
  EXPECT_EQ(video_usage(), 0u);
}

TEST_F(VideoRunTest, AnExpiredRenderIsStartedOnceMore) {
  // Two different ids show that the second attempt polls the new request and not the expired one.
  fake.http().on("POST", std::string(FakeXaiService::kVideoGenerations),
                 std::vector<Answer>{Answer::json(FakeXaiService::video_started("old")),
                                     Answer::json(FakeXaiService::video_started("new"))});
  fake.answer_video_status("old", {Answer::json(Json{{"status", "expired"}})});
  render("new", clip("first.mp4", 15.04), 15.04);

  auto reply = run(options(15));
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(Json::parse(reply.json)["duration"], 15);  // a direct clip is never probed
  auto starts = fake.requests_to("POST", FakeXaiService::kVideoGenerations);
  ASSERT_EQ(starts.size(), 2u);
  // The retry must repeat the request unchanged, so that the fresh render is of the same video.
  EXPECT_EQ(starts[0].body, starts[1].body);
  EXPECT_EQ(starts[0].json()["prompt"], "a fox");
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "Previous request expired \u2014 starting a fresh render (attempt 2/2)\u2026"),
            events.end());
}

// Each script sets the service's answers just before its run, and the two counts are checked once
// after the loop, so they cover all the cases together.
TEST_F(VideoRunTest, FailuresLeaveNoItemAndNoUsage) {
  struct Case {
    std::string name;
    std::function<void()> script;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"expired twice",
       [&] {
         // The expiry comes as a 400 to the start request here, not as a status while polling. It
         // is still taken as an expiry and tried once more, and since the second start gets the
         // same answer, the run ends with the text for two expiries.
         fake.answer_video_generations(Answer::json(Json{{"error", "Request expired"}}, 400));
       },
       "API error: Video generation expired twice on xAI \u2014 try again later or use a shorter clip (\u226410s is "
       "fastest)."},
      {"failed status is not retried",
       [&] {
         fake.answer_video_generations(Answer::json(FakeXaiService::video_started("f")));
         // A failed status gives a definite answer about the render, so it must end the run with
         // its own text and not with the one for two expiries.
         fake.answer_video_status("f", {Answer::json(Json{{"status", "failed"}})});
       },
       "API error: Video generation failed"},
      {"download outside http",
       [&] {
         fake.answer_video_generations(Answer::json(FakeXaiService::video_started("d")));
         render("d", "file:///etc/passwd");
       },
       ""},
      {"download refused",
       [&] {
         fake.answer_video_generations(Answer::json(FakeXaiService::video_started("d")));
         render("d", fake.http().url("/files/missing.mp4"));
       },
       ""},
  };
  for (const auto& c : cases) {
    c.script();
    auto reply = run(options(15));
    ASSERT_FALSE(reply.ok) << c.name;
    auto text = Json::parse(reply.json).get<std::string>();
    // An empty expected text means that only the prefix is checked, because the rest of a download
    // error depends on the transport.
    if (c.text.empty()) {
      EXPECT_TRUE(text.starts_with("HTTP error: ")) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
  EXPECT_EQ(vault_size(), 0u);
  EXPECT_EQ(video_usage(), 0u);
}

constexpr std::string_view kNoVideo =
    "The downloaded video could not be read \u2014 ffmpeg found no video in it. Nothing was saved.";
constexpr std::string_view kBrokenOff =
    "The downloaded video is incomplete \u2014 it breaks off before its end. Nothing was saved.";

// An answer without a picture that decodes is no video, whatever length it
// claims, and neither is a clip that breaks off: the run fails and nothing is
// kept, stored or counted (a short, a direct and an extended run alike).
TEST_F(VideoRunTest, AClipWithoutAWholeDecodableVideoIsAFailureAndLeavesNothing) {
  testing::make_clip(clips.path() / "sound.mp4", {.seconds = 15, .video = false});
  testing::make_clip(clips.path() / "streamed.mp4",
                     {.seconds = 15, .size = "64x36", .frame_rate = 10, .faststart = true});
  const std::string streamed = testing::read_file(clips.path() / "streamed.mp4");
  // Its index comes first: ffmpeg still finds the whole length in the first third.
  testing::write_file(clips.path() / "third.mp4", streamed.substr(0, streamed.size() / 3));
  // A precondition of the third case: the probe must still report over 14 s for a file with a
  // third of the data. Otherwise the clip could be refused for its stated length, and the test
  // would not show that the picture itself is decoded.
  ASSERT_GT(ffmpeg::probe_duration(clips.path() / "third.mp4").value(), 14.0);
  struct Case {
    std::string name, file, bytes;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"not a video", "page.mp4", "<html>not a video</html>", kNoVideo},
      {"sound alone", "sound.mp4", testing::read_file(clips.path() / "sound.mp4"), kNoVideo},
      {"the first third", "third.mp4", testing::read_file(clips.path() / "third.mp4"), kBrokenOff},
  };
  for (const auto& c : cases) {
    const std::string url = fake.serve_file(c.file, c.bytes, "video/mp4");
    // The three targets take the three ways through the command: 10 s is a short run with a trim,
    // 15 s is a direct clip, and 30 s starts with a 15 s clip and would go on to extensions.
    for (std::uint32_t target : {10u, 15u, 30u}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(target) + " s");
      const std::string id = "u" + std::to_string(target);
      fake.answer_video_generations(Answer::json(FakeXaiService::video_started(id)));
      render(id, url, target == 10 ? 10.0 : 15.0);
      auto reply = run(options(target));
      ASSERT_FALSE(reply.ok) << reply.json;
      EXPECT_EQ(Json::parse(reply.json).get<std::string>(), c.text);
      // Checked inside the loop, so that a leftover file is reported with the case and target that
      // left it.
      EXPECT_TRUE(media_files().empty());
    }
  }
  EXPECT_TRUE(fake.requests_to("POST", FakeXaiService::kVideoExtensions).empty()) << "no paid segment after a bad clip";
  // The thumbnail folder may be missing or empty. Existence is tested first because is_empty
  // throws for a path that does not exist.
  EXPECT_FALSE(fs::exists(home.data_dir() / "thumbnails") && !fs::is_empty(home.data_dir() / "thumbnails"));
  EXPECT_EQ(vault_size(), 0u);
  EXPECT_EQ(video_usage(), 0u);
}

// Begins with a space because it is appended to the message about the segment. It takes the place
// of "Nothing was saved.", which would be untrue once an earlier part has been kept.
constexpr std::string_view kEarlierPartStays =
    " The video made before it stays in the media folder and was not added to the vault.";

// A clip is refused only on evidence that it is damaged or cut short: its
// first frame does not decode, its picture does not decode to where its frames
// end, or its data ends well before the length its own header states (without
// one, before the length the service reported). Whole clips are kept, with the
// length they really have, whatever the service said of them.
TEST_F(VideoRunTest, AClipIsRefusedOnlyOnEvidenceOfDamage) {
  const auto& made = testing::six_second_clips();
  // 0.1 s at 10 frames a second gives a single frame, the shortest clip that still has a picture.
  // It must be kept, and is stored with a length of 1 s.
  testing::make_clip(clips.path() / "frame.mp4", {.seconds = 0.1, .size = "64x36", .frame_rate = 10});
  const std::string one_frame = testing::read_file(clips.path() / "frame.mp4");
  const std::string nothing_saved = " Nothing was saved.";
  // Each case adds where the picture stops and the length it was measured against. The wording
  // names the source of that length: "the file declares" if the header states one, otherwise "the
  // service reported".
  const std::string incomplete = "The downloaded video is incomplete \u2014 its picture stops at ";
  const std::string no_end =
      "The downloaded video is damaged \u2014 its picture does not decode near its end (6.0 s). Nothing was saved.";
  struct Case {
    std::string name, bytes;
    std::optional<Json> reported;  // none: no "duration" in the poll answer
    std::uint32_t target;
    std::optional<std::uint32_t> stored;  // the vault item's length, or refused with `text`
    std::string text;
  };
  // The pair of fragmented clips cut at a boundary shows the rule. The file ends cleanly at about
  // 2.1 s and states no longer length itself. With no length reported, nothing contradicts it and
  // it is stored as 2 s; with 6.0 s reported, the gap is evidence and it is refused. A plain 6 s
  // clip reported as 15 s is kept, since its own header says 6 s and outranks the service. With 8
  // s of sound over 6 s of picture the stored length is 8, so an early end of the picture alone is
  // no damage.
  const std::vector<Case> cases = {
      {"an MP4", made.plain, 6.0, 6, 6, ""},
      {"an MP4 with no length reported", made.plain, std::nullopt, 6, 6, ""},
      {"an MP4 with a null length", made.plain, Json(nullptr), 6, 6, ""},
      {"a fragmented MP4", made.fragmented, 6.0, 6, 6, ""},
      {"an MP4 whose media data runs to the end", made.open_ended, 6.0, 6, 6, ""},
      {"a WebM", made.webm, 6.0, 6, 6, ""},
      {"a WebM written to a pipe", made.piped_webm, 6.0, 6, 6, ""},
      {"a WebM written to a pipe, no length reported", made.piped_webm, std::nullopt, 6, 6, ""},
      {"a WebM written to a pipe, for a direct clip", made.piped_webm, 6.0, 15, 6, ""},
      {"an MP4 whose streams start at 1.5 s", made.offset, 6.0, 6, 6, ""},
      {"an MP4 whose streams start at 1.5 s, reported to its end", made.offset, 7.5, 6, 6, ""},
      {"an MPEG-TS clip", made.transport, 6.0, 6, 6, ""},
      {"sound 8 s, picture 6 s", made.longer_sound, 8.0, 8, 8, ""},
      {"a length of 0 reported", made.plain, 0.0, 6, 6, ""},
      {"a negative length reported", made.plain, -6.0, 6, 6, ""},
      {"an absurd length reported", made.plain, 1e308, 6, 6, ""},
      {"reported 1.5 s too long", made.plain, 7.5, 6, 6, ""},
      {"reported 1.5 s too short", made.plain, 4.5, 6, 6, ""},
      {"reported 15 s for a direct clip of 6", made.plain, 15.0, 15, 6, ""},
      {"reported 1 s for a direct clip of 6", made.plain, 1.0, 15, 6, ""},
      {"a fragmented MP4 cut at a fragment boundary, no length reported", made.fragmented_to_2s, std::nullopt, 6, 2,
       ""},
      {"a clip of one frame", one_frame, 1.0, 1, 1, ""},

      {"a fragmented MP4 cut at a fragment boundary", made.fragmented_to_2s, 6.0, 6, std::nullopt,
       incomplete + "2.1 s, but the service reported 6.0 s." + nothing_saved},
      {"a WebM written to a pipe, cut to a third", made.piped_webm.substr(0, made.piped_webm.size() / 3), 6.0, 6,
       std::nullopt, incomplete + "2.0 s, but the service reported 6.0 s." + nothing_saved},
      {"an MP4 whose media data runs to the end, cut to a third", made.open_ended.substr(0, made.open_ended.size() / 3),
       6.0, 6, std::nullopt, incomplete + "1.5 s, but the file declares 6.0 s." + nothing_saved},
      {"the same with no length reported", made.open_ended.substr(0, made.open_ended.size() / 3), std::nullopt, 6,
       std::nullopt, incomplete + "1.5 s, but the file declares 6.0 s." + nothing_saved},
      {"an MP4 whose media data runs to the end, cut at 80 %",
       made.open_ended.substr(0, made.open_ended.size() * 4 / 5), 6.0, 6, std::nullopt,
       incomplete + "4.6 s, but the file declares 6.0 s." + nothing_saved},
      {"a WebM cut to a third", made.webm.substr(0, made.webm.size() / 3), 6.0, 6, std::nullopt,
       incomplete + "2.0 s, but the file declares 6.0 s." + nothing_saved},
      {"an MP4 zeroed after its first frame", made.zeroed, 6.0, 6, std::nullopt, no_end},
      {"the same with no length reported", made.zeroed, std::nullopt, 6, std::nullopt, no_end},
  };
  // Counts the runs that were kept. Each leaves one file in the media folder, so comparing the two
  // after each case shows a refused clip's leftover at the case that caused it.
  std::size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = run_serving(c.bytes, c.reported, c.target);
    EXPECT_EQ(reply.ok, c.stored.has_value()) << reply.json;
    if (reply.ok) {
      ++stored;
      // The inner test guards the dereference: if a clip that should be refused was kept, there is
      // no expected length to compare with, and the mismatch has already been recorded above.
      if (c.stored) EXPECT_EQ(Json::parse(reply.json)["duration"], *c.stored);
    } else if (!c.stored) {
      EXPECT_EQ(Json::parse(reply.json).get<std::string>(), c.text);
    }
    EXPECT_EQ(media_files().size(), stored) << "a refused clip leaves no file";
  }
  EXPECT_EQ(vault_size(), stored);
  EXPECT_EQ(video_usage(), stored);
}

// A continuation holds the uploaded tail and the seconds added: its poll answer
// may give either length, or none, and the clip is judged by its own file.
TEST_F(VideoRunTest, AContinuationIsJudgedByItsFileNotByItsPollAnswer) {
  first_clip_then_extensions({"e2", "e3"});
  render("e2", clip("ext2.mp4", 25), 10);  // the seconds added, not the clip's 25
  render("e3", clip("ext3.mp4", 20), 5);

  // Taken at their word, the answers of 10 s and 5 s would make both continuations shorter than
  // the 15 s tail they hold, and the run would stop as not lengthened. It must go by the files,
  // which last 25 s and 20 s, and reach 30 s.
  auto reply = run(options(30));
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(Json::parse(reply.json)["duration"], 30);
  EXPECT_EQ(fake.requests_to("POST", FakeXaiService::kVideoExtensions).size(), 2u);
  EXPECT_EQ(vault_size(), 1u);
  EXPECT_EQ(video_usage(), 1u);
}

// The frames of a video decoded from its start, with what ffmpeg said of errors.
struct FullDecode {
  std::size_t frames = 0;
  std::string errors;
};
FullDecode decode_whole(const fs::path& video) {
  // The framecrc muxer prints one line for each frame of the first video stream, after header
  // lines that start with '#'. With the log level at error, standard error holds decoding errors
  // alone, so an empty text means that none were reported.
  auto run = ffmpeg::run_process(
      "ffmpeg", {"-v", "error", "-nostdin", "-i", video.string(), "-map", "0:v:0", "-f", "framecrc", "-"});
  EXPECT_TRUE(run && run->succeeded());
  FullDecode decoded;
  // EXPECT_TRUE does not leave the function, so a process that could not be run needs its own
  // return before its output is read.
  if (!run) return decoded;
  // Walks the output line by line, counting those that are neither empty nor headers. For
  // "#h\n0,a\n" the header ends at index 2, the next line starts at 3 and ends at 6, and `at`
  // becomes 7, the size, with one frame counted. A last line without a newline makes find return
  // npos, which min turns into the size.
  for (std::size_t at = 0; at < run->standard_output.size();) {
    auto end = std::min(run->standard_output.find('\n', at), run->standard_output.size());
    if (end > at && run->standard_output[at] != '#') ++decoded.frames;
    at = end + 1;
  }
  decoded.errors = run->standard_error;
  return decoded;
}

// A continuation in another codec than the video so far cannot be joined to
// it stream by stream: the joined video is judged as a clip is, and the
// continuation, a paid render, is made to match rather than lost.
TEST_F(VideoRunTest, AContinuationInAnotherCodecIsJoinedSoThatTheVideoPlaysToItsEnd) {
  first_clip_then_extensions({"e2", "e3"});
  render("e2", clip("ext2.mp4", 25));
  // 20 s again, the 15 s tail and 5 new seconds, so this clip differs from the usual third segment
  // only in its codec. It has to be stitched after a 10 s prefix, which is where two codecs meet
  // in one video.
  testing::make_clip(clips.path() / "hevc.mp4", {20, "64x36", 10, 8000, true, false, "libx265"});
  render("e3", fake.serve_file("hevc.mp4", testing::read_file(clips.path() / "hevc.mp4"), "video/mp4"));

  auto reply = run(options(30));
  ASSERT_TRUE(reply.ok) << reply.json;
  auto media = Json::parse(reply.json);
  EXPECT_EQ(media["duration"], 30);
  const auto decoded = decode_whole(media["filePath"].get<std::string>());
  EXPECT_NEAR(static_cast<double>(decoded.frames), 300.0, 3.0) << "30 s at 10 frames a second";
  // The frame count alone could come out close for a badly joined video, so the decoder must also
  // have nothing to report across the join.
  EXPECT_EQ(decoded.errors, "");
  EXPECT_EQ(media_files(), std::vector<std::string>{media["id"].get<std::string>() + ".mp4"});
}

// A continuation is judged as the first clip is, before it is joined. The run
// fails, and the text says what stays: the video made so far, kept in the
// media folder but not in the vault.
TEST_F(VideoRunTest, AContinuationWithoutAWholeDecodableVideoFailsTheRun) {
  testing::make_clip(clips.path() / "sound.mp4", {.seconds = 15, .video = false});
  // The ids go to two separate runs here, not to two segments of one. A 25 s target needs a single
  // extension, so the first case gets "e2", the second gets "e3", and both messages speak of
  // segment 2.
  first_clip_then_extensions({"e2", "e3"});
  render("e2", fake.serve_file("sound.mp4", testing::read_file(clips.path() / "sound.mp4"), "video/mp4"));
  const auto& made = testing::six_second_clips();
  render("e3", fake.serve_file("zeroed.mp4", made.zeroed, "video/mp4"));
  struct Case {
    std::string name, text;
  };
  const std::vector<Case> cases = {
      {"sound alone",
       "Segment 2 could not be added: the continuation the service sent could not be read "
       "\u2014 ffmpeg found no video in it." +
           std::string(kEarlierPartStays)},
      {"zeroed after its first frame",
       "Segment 2 could not be added: the continuation the service sent is damaged \u2014 its picture does not "
       "decode near its end (6.0 s)." +
           std::string(kEarlierPartStays)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = run(options(25));
    ASSERT_FALSE(reply.ok) << reply.json;
    EXPECT_EQ(Json::parse(reply.json).get<std::string>(), c.text);
  }
  auto files = media_files();
  ASSERT_EQ(files.size(), cases.size()) << "the first clip of each run stays, as after any failure once it is in";
  // A kept video is named by its id and ".mp4", with no underscore. The check catches files named
  // otherwise, which the count alone would let pass if one took the place of a video.
  for (const auto& file : files) EXPECT_EQ(file.find('_'), std::string::npos) << file;
  EXPECT_EQ(vault_size(), 0u);
  EXPECT_EQ(video_usage(), 0u);
}

TEST_F(VideoRunTest, SourceImageGoesAsDataUrlAndBecomesTheThumbnail) {
  auto gif = clips.path() / "still.GIF";
  // The content cannot be decoded as an image, and the extension is in capitals. The run must
  // therefore take the type from the extension regardless of case, send the bytes as they are, and
  // keep ".GIF" in the thumbnail's name.
  testing::write_file(gif, "GIF89a-not-decoded");
  fake.answer_video_generations(Answer::json(FakeXaiService::video_started("r1")));
  render("r1", clip("first.mp4", 15), 15);
  auto opts = options(15);
  opts["sourceImagePath"] = gif.string();
  auto reply = run(opts);
  ASSERT_TRUE(reply.ok) << reply.json;
  auto body = fake.requests_to("POST", FakeXaiService::kVideoGenerations).at(0).json();
  // The 18 bytes of the file unchanged: a multiple of three, so the 24 base64 characters need no
  // padding.
  EXPECT_EQ(body["image"]["url"], "data:image/gif;base64,R0lGODlhLW5vdC1kZWNvZGVk");
  EXPECT_TRUE(Json::parse(reply.json)["thumbnailPath"].get<std::string>().ends_with("_thumb.GIF"));
}

TEST_F(VideoRunTest, AVideoSourceIsRefusedBeforeAnythingIsSent) {
  auto opts = options(10);
  for (const char* path : {"/tmp/clip.mp4", "/tmp/no-extension"}) {
    opts["sourceImagePath"] = path;
    // The reply is compared as raw JSON text, so the quotes inside the literal belong to the
    // expected string. A path with no extension gets the same refusal as a video.
    EXPECT_EQ(run(opts).json, R"("API error: Image-to-video requires JPEG, PNG, or WebP")");
  }
  EXPECT_TRUE(fake.http().requests().empty());
}

class VideoRunWithoutKeyTest : public VideoRunTest {
  bool with_key() const override { return false; }
};

TEST_F(VideoRunWithoutKeyTest, NothingIsSentWithoutAKey) {
  EXPECT_EQ(run(options(10)).json, R"("Not configured: xAI API key not set")");
  // No request of any kind may have reached the service, so the missing key has to be noticed
  // before the render is started.
  EXPECT_TRUE(fake.http().requests().empty());
}

class VideoRunLimitsTest : public VideoRunTest {
 protected:
  // A cap in bytes, low enough for the test to exceed it with a body built in memory. The 15 s
  // clip made by clip() must stay below it, because the test of the broken continuation first
  // needs a download that succeeds.
  static constexpr std::uint64_t kCap = 100'000;
  XaiLimits limits() const override {
    XaiLimits short_limits;
    // Short enough to end a broken-off clip soon, long enough for a fake
    // that answers on a busy machine.
    short_limits.video = {std::chrono::seconds(5), std::chrono::seconds(2)};
    short_limits.max_clip_bytes = kCap;
    return short_limits;
  }
};

// A clip served as a whole answer that breaks off after `bytes`.
std::string breaking_clip(FakeXaiService& fake, const std::string& name, std::size_t bytes) {
  // The bytes are no video either, yet the tests expect an HTTP error and not the message about an
  // unreadable clip: the broken transfer must be noticed before the content is judged.
  Answer half = Answer::bytes(std::string(bytes, 'm'), "video/mp4");
  half.break_body = true;
  fake.http().on("GET", "/files/" + name, half);
  return fake.http().url("/files/" + name);
}

TEST_F(VideoRunLimitsTest, AClipThatCannotBeDownloadedLeavesNoFileItemOrUse) {
  testing::FakeHttpService elsewhere;  // another local service, not the configured one
  // A real clip of the length asked for, so that its content gives no reason to refuse it and the
  // address remains the only one.
  testing::make_clip(clips.path() / "elsewhere.mp4", {10, "64x36", 10, 8000});
  elsewhere.on("GET", "/clip.mp4", Answer::bytes(testing::read_file(clips.path() / "elsewhere.mp4"), "video/mp4"));
  struct Case {
    std::string name, url;
  };
  std::vector<Case> cases = {
      {"larger than the cap", fake.serve_file("huge.mp4", std::string(kCap + 1, 'h'), "video/mp4")},
      {"stops half-way", breaking_clip(fake, "half.mp4", 2000)},
      {"on another local port", elsewhere.url("/clip.mp4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.answer_video_generations(Answer::json(FakeXaiService::video_started("r")));
    render("r", c.url, 10);
    auto reply = testing::ends_within(
        std::chrono::seconds(200), [&] { return run(options(10)); }, [] {});
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(Json::parse(reply.json).get<std::string>().starts_with("HTTP error: ")) << reply.json;
    EXPECT_EQ(media_files(), std::vector<std::string>{}) << "not even a partial file";
  }
  EXPECT_EQ(vault_size(), 0u);
  EXPECT_EQ(video_usage(), 0u);
  // The run must fail without contacting the other service at all; an error after a request had
  // gone out would not be enough.
  EXPECT_TRUE(elsewhere.requests().empty());
}

// 25 s is the first 15 s clip and one extension. The first clip downloads whole and is in the
// media folder before the extension starts, so it is expected to remain, while the continuation's
// partial download must not.
TEST_F(VideoRunLimitsTest, AContinuationThatBreaksOffLeavesNoWorkFile) {
  fake.answer_video_generations(Answer::json(FakeXaiService::video_started("r1")));
  render("r1", clip("first.mp4", 15), 15);
  fake.answer_video_extensions(Answer::json(FakeXaiService::video_started("e2")));
  render("e2", breaking_clip(fake, "continuation.mp4", 2000));

  auto reply = testing::ends_within(
      std::chrono::seconds(200), [&] { return run(options(25)); }, [] {});
  ASSERT_FALSE(reply.ok);
  EXPECT_TRUE(Json::parse(reply.json).get<std::string>().starts_with("HTTP error: ")) << reply.json;
  auto files = media_files();
  ASSERT_EQ(files.size(), 1u) << "only the first clip stays, as after any failure once it is in";
  EXPECT_TRUE(files[0].ends_with(".mp4"));
  EXPECT_EQ(files[0].find('_'), std::string::npos) << files[0];
  EXPECT_EQ(vault_size(), 0u);
  EXPECT_EQ(video_usage(), 0u);
}

// kill -9 while a clip downloads: the partial clip, there at the kill, is
// removed at the next start.
TEST(KilledClipDownload, ThePartialClipIsRemovedAtTheNextStart) {
  const std::string sent(4096, 'm');
  // The answer announces 1,000,000 bytes but sends 4,096 of them, so the download is still waiting
  // for the rest when the worker is killed.
  testing::RawHttpServer server({testing::RawAct::partial(200, 1'000'000, sent)});
  const fs::path media = storage::vault_media_dir().value();
  testing::KilledWorker worker({"download", server.origin(), server.url("/clip.mp4"), "clip-id"});
  // The work file in the media folder, once it holds what was sent.
  auto partial = [&]() -> std::optional<fs::path> {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(media, error)) {
      if (storage::is_temporary_file_name(entry.path().filename().string()) &&
          fs::file_size(entry.path(), error) == sent.size())
        return entry.path();
    }
    return std::nullopt;
  };
  ASSERT_TRUE(testing::eventually(
      "the partial clip", [&] { return partial().has_value(); }, std::chrono::seconds(60)))
      << "no work file in the media folder holds the " << sent.size() << " bytes sent";
  const fs::path left = *partial();
  worker.kill();
  // The file must outlive the kill. If the dying worker had removed it, the cleanup below would
  // have nothing to do and the test would pass without showing anything.
  ASSERT_TRUE(fs::exists(left)) << left << " was gone before the next start";
  // The cleanup gets the root of the app data and must find the work file in the media folder by
  // itself.
  ASSERT_TRUE(storage::remove_unfinished_writes(storage::app_data_dir().value()));
  // The folder held nothing but the partial clip, so whatever entry remains is a failure and is
  // named in the message.
  for (const auto& entry : fs::directory_iterator(media)) ADD_FAILURE() << "left " << entry.path();
}

// The service's length is a double that may hold anything, and converting one outside the range of
// the integer type is undefined in C++. Fractions are cut off, so 6.9 gives 6; negative values and
// NaN give 0; values too large give 4294967295, the largest 32-bit number.
TEST(VideoDurations, ServiceSecondsSaturate) {
  EXPECT_EQ(whole_seconds_truncated(6.9), 6u);
  EXPECT_EQ(whole_seconds_truncated(-3.0), 0u);
  EXPECT_EQ(whole_seconds_truncated(std::nan("")), 0u);
  EXPECT_EQ(whole_seconds_truncated(1e300), 4294967295u);
}

}  // namespace
}  // namespace pixorra::grok::video
