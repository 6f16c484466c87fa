// The secrets store against the real Secret Service of the test's private bus.
#include "storage/secrets.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "storage/secret_store.h"
#include "support/bounded_wait.h"
#include "support/memory_secret_store.h"
#include "support/no_session_bus.h"
#include "support/temp_data_home.h"
#include "util/child_process.h"

namespace pixorra::storage::secrets {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

// SetUp() clears exactly these keys, so a key used by a case but absent here would carry its value
// over into the next case.
constexpr std::array kAllKeys = {kXaiApiKey, kXClientId, kXClientSecret, kXTokens};

// Every case starts from an empty keyring, also when the binary runs all cases
// against one daemon.
class SecretsTest : public ::testing::Test {
 protected:
  // Removing a key that has no entry must succeed as well, since the keyring is usually empty
  // here. A failed removal ends the case before its body runs.
  void SetUp() override {
    for (auto key : kAllKeys) ASSERT_TRUE(current_store()->remove(key).has_value());
  }
  // Separates a failed read from a missing entry: a failure is recorded against the running test,
  // and only then does it come back as nullopt. A case expecting nullopt therefore still fails
  // when the store could not be read.
  static std::optional<std::string> stored(std::string_view key) {
    auto value = get_secret(key);
    EXPECT_TRUE(value.has_value()) << value.error().display();
    return value.value_or(std::nullopt);
  }
};

TEST_F(SecretsTest, MissingEntryIsNoneAndWritesReplace) {
  EXPECT_EQ(stored(kXaiApiKey), std::nullopt);
  ASSERT_TRUE(save_secret(kXaiApiKey, "xai-first").has_value());
  ASSERT_TRUE(save_secret(kXaiApiKey, "xai-second").has_value());
  EXPECT_THAT(stored(kXaiApiKey), Optional(std::string("xai-second")));
  // Only that one entry is written.
  EXPECT_EQ(stored(kXClientId), std::nullopt);
}

// A given text is trimmed first and then judged. If nothing is left, or only asterisks and bullets
// in any mix, the save succeeds but the stored value stays.
TEST_F(SecretsTest, SaveSecretTrimsAndNeverStoresPlaceholders) {
  struct Case {
    const char* given;
    const char* kept;
  };
  const Case cases[] = {
      {"  key-with-blanks\t\n", "key-with-blanks"},
      {"\u00a0\u3000unicode-blanks\u2003", "unicode-blanks"},
      {"inner  blanks stay", "inner  blanks stay"},
      {"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", "old"},
      {"****", "old"},
      {" *\u2022* ", "old"},
      {"   ", "old"},
      {"", "old"},
      {"ab**", "ab**"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // Seeds the entry through the store itself, so that the starting value does not depend on
    // save_secret(), the function under test. It is written anew for each row, because rows that
    // keep a new value would otherwise change what the next one starts from.
    ASSERT_TRUE(current_store()->write(kXClientSecret, "old").has_value());
    ASSERT_TRUE(save_secret(kXClientSecret, c.given).has_value());
    EXPECT_THAT(stored(kXClientSecret), Optional(std::string(c.kept)));
  }
}

// The table above shows that a mask leaves an old value alone; here there is no old value, and the
// mask must not become the first one.
TEST_F(SecretsTest, PlaceholderIntoEmptyStoreStoresNothing) {
  ASSERT_TRUE(save_secret(kXaiApiKey, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022").has_value());
  EXPECT_EQ(stored(kXaiApiKey), std::nullopt);
}

TEST_F(SecretsTest, AppSecretsSaveOnlyWhatIsGivenAndReal) {
  // The members are given in the order API key, client id, client secret.
  ASSERT_TRUE(save_app_secrets({"xai-1", "client-1", "secret-1"}).has_value());
  auto loaded = load_app_secrets();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->xai_api_key, "xai-1");
  EXPECT_EQ(loaded->x_client_id, "client-1");
  EXPECT_EQ(loaded->x_client_secret, "secret-1");

  // Only a client id present: only "x_client_id" changes; a mask or blank
  // never removes a stored credential.
  ASSERT_TRUE(save_app_secrets({std::nullopt, " client-2 ", std::nullopt}).has_value());
  // Nothing may change in this call: the key is a mask, the client id is not given and the secret
  // is blank. The checks below therefore still find "xai-1", the trimmed "client-2" and
  // "secret-1".
  ASSERT_TRUE(save_app_secrets({"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", std::nullopt, "  "}).has_value());
  loaded = load_app_secrets();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->xai_api_key, "xai-1");
  EXPECT_EQ(loaded->x_client_id, "client-2");
  EXPECT_EQ(loaded->x_client_secret, "secret-1");
}

TEST_F(SecretsTest, XTokensRoundTripAsCompactJson) {
  // The result has two layers: the outer one says whether the read worked, the inner one whether
  // tokens are stored. Having none is a success with an empty inner value, not an error.
  EXPECT_THAT(load_x_tokens(), Optional(std::nullopt));

  XTokens tokens{"access-1", std::nullopt, 1767225600, "jane", "42"};
  ASSERT_TRUE(save_x_tokens(tokens).has_value());
  // Compares the stored text exactly, which pins the key names, their order, the lack of spaces,
  // and that a field without a value is written as null and not left out.
  EXPECT_THAT(stored(kXTokens), Optional(std::string(R"({"accessToken":"access-1","refreshToken":null,)"
                                                     R"("expiresAt":1767225600,"username":"jane","userId":"42"})")));
  auto loaded = load_x_tokens();
  // Both layers must hold a value before the double dereference below.
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->access_token, "access-1");
  EXPECT_EQ((*loaded)->refresh_token, std::nullopt);
  EXPECT_EQ((*loaded)->expires_at, 1767225600);
  EXPECT_EQ((*loaded)->username, "jane");
  EXPECT_EQ((*loaded)->user_id, "42");
}

// Covers text that is not JSON, JSON of the wrong shape and fields of the wrong type. All give the
// Json kind, so a caller can tell damaged tokens from missing ones, which load as an empty
// success.
TEST_F(SecretsTest, StoredTokensThatDoNotReadAreJsonErrors) {
  struct Case {
    const char* text;
    const char* reason;  // part of the error text
  };
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, and 1.5 is no
  // integer. The array has one value for each of the five fields and is still refused, as only an
  // object will do. The last row lacks its closing brace.
  const Case cases[] = {
      {R"({"refreshToken":"r"})", "missing field `accessToken`"},
      {R"({"accessToken":"a","accessToken":"b"})", "duplicate field `accessToken`"},
      {R"({"accessToken":"a","expiresAt":9223372036854775808})", "i64"},
      {R"({"accessToken":"a","expiresAt":1.5})", "i64"},
      {R"({"accessToken":7})", "invalid type"},
      {R"(["a",null,null,null,null])", "struct XTokens"},
      {R"({"accessToken":"tok-SECRET-123")", "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Written straight to the store, because save_x_tokens() takes typed fields and could not
    // produce these texts.
    ASSERT_TRUE(current_store()->write(kXTokens, c.text).has_value());
    auto loaded = load_x_tokens();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Json);
    EXPECT_THAT(loaded.error().message(), HasSubstr(c.reason));
    // Only the last row contains the marker, inside a token value: the parse error must not quote
    // the text it failed on, since error texts may be shown or logged.
    EXPECT_THAT(loaded.error().display(), Not(HasSubstr("SECRET")));
  }
}

TEST_F(SecretsTest, OptionalTokenFieldsMayBeNullOrAbsentAndUnknownKeysAreSkipped) {
  // Here "username" is null, "expiresAt" is absent and "scope" is a key that XTokens does not
  // have; the first two must read alike. Only the access token is required.
  ASSERT_TRUE(current_store()->write(kXTokens, R"({"accessToken":"a","username":null,"scope":"x"})").has_value());
  auto loaded = load_x_tokens();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->access_token, "a");
  EXPECT_EQ((*loaded)->username, std::nullopt);
  EXPECT_EQ((*loaded)->expires_at, std::nullopt);
}

// The second clear finds no entry and must succeed all the same, so signing out needs no check
// beforehand. The client id stands for the credentials that have to survive it.
TEST_F(SecretsTest, ClearTokensRemovesOnlyTokensAndMayRepeat) {
  ASSERT_TRUE(save_x_tokens({"access", "refresh", std::nullopt, std::nullopt, std::nullopt}).has_value());
  ASSERT_TRUE(save_secret(kXClientId, "client").has_value());
  EXPECT_TRUE(clear_x_tokens().has_value());
  EXPECT_TRUE(clear_x_tokens().has_value());
  EXPECT_THAT(load_x_tokens(), Optional(std::nullopt));
  EXPECT_THAT(stored(kXClientId), Optional(std::string("client")));
}

// The lengths are counted in bytes. Up to 8 bytes the id is shown whole; beyond that the preview
// is at most the first 4 and last 4 bytes around an ellipsis. A cut that would split a UTF-8
// character moves inwards to leave that character out, so a side can be shorter than 4 bytes but
// never holds half a character.
TEST(ClientIdPreview, CutsOnCharacterBoundaries) {
  struct Case {
    const char* id;
    const char* preview;
  };
  // Take three euro signs, 9 bytes: the head would end at byte 4, inside the second sign, and
  // falls back to 3. The tail would start at offset 5, inside the same sign, and moves on to 6.
  // One sign is left on each side.
  const Case cases[] = {
      {"", ""},
      {"abcdefgh", "abcdefgh"},                                  // 8 bytes: whole
      {"abcdefghijkl", "abcd\u2026ijkl"},                        // 12 ASCII characters
      {"abcdefghi", "abcd\u2026fghi"},                           // 9 bytes
      {"abc\u00e9defghij", "abc\u2026ghij"},                     // é spans bytes 4-5: head stops before it
      {"abcdefgh\u00e9xyz", "abcd\u2026xyz"},                    // tail starts after a split character
      {"\u20ac\u20ac\u20ac", "\u20ac\u2026\u20ac"},              // 9 bytes of 3-byte characters
      {"\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9"},  // 8 bytes, 4 characters: whole
      {"\U0001F600\U0001F600x", "\U0001F600\u2026x"},            // 4-byte characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(client_id_preview(c.id), c.preview);
  }
}

TEST_F(SecretsTest, DebugInfoSummarisesWithoutValues) {
  auto empty = secrets_debug_info();
  ASSERT_TRUE(empty.has_value());
  // Without a client id the preview is null, not an empty string.
  EXPECT_EQ(json::to_json_text(*empty), R"({"storagePath":"com.ondrel.pixorra","hasXaiKey":false,)"
                                        R"("hasXClientId":false,"xClientIdPreview":null,"hasXClientSecret":false})");

  ASSERT_TRUE(save_app_secrets({"xai-key-value", "client-id-1234", "client-secret-value"}).has_value());
  auto full = secrets_debug_info();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(json::to_json_text(*full),
            R"({"storagePath":"com.ondrel.pixorra","hasXaiKey":true,)"
            R"("hasXClientId":true,"xClientIdPreview":"clie…1234","hasXClientSecret":true})");
}

TEST(AppSecretsReader, ReadsTheSettingsArgument) {
  // The parser has to keep repeated keys, or the reader could not report them. Its result is
  // dereferenced unchecked, so each text passed here must be valid JSON, even where the reader is
  // meant to refuse it.
  auto read = [](const char* text) { return json::read_value<AppSecrets>(*json::parse_keep_duplicates(text)); };
  auto ok = read(R"({"xaiApiKey":"k","xClientId":null,"other":1})");
  ASSERT_TRUE(ok.has_value());
  // Null and absent both read as "not given", which save_app_secrets() takes as leave the stored
  // value alone; the unknown key "other" is skipped.
  EXPECT_EQ(ok->xai_api_key, "k");
  EXPECT_EQ(ok->x_client_id, std::nullopt);
  EXPECT_EQ(ok->x_client_secret, std::nullopt);
  EXPECT_THAT(read(R"({"xClientId":5})").error(), HasSubstr("invalid type"));
  EXPECT_THAT(read(R"({"xaiApiKey":"a","xaiApiKey":"b"})").error(), HasSubstr("duplicate field `xaiApiKey`"));
  EXPECT_THAT(read(R"("text")").error(), HasSubstr("struct AppSecrets"));
}

// Writes stop at the first failure; what was stored before it stays.
TEST(AppSecretsWithFailingStore, FirstFailureStopsAndEarlierWritesStay) {
  // The test keeps its own pointer to the store, to set up failures and look at the entries
  // directly. It needs no SecretsTest fixture, as nothing here goes through the real keyring.
  auto store = std::make_shared<testing::MemorySecretStore>();
  testing::ScopedSecretStore scoped(store);
  // The API key uses up the one permitted write, the client id then fails, and the client secret
  // must not be stored after that. This also pins the order in which save_app_secrets() writes.
  store->writes_before_failure = 1;
  auto saved = save_app_secrets({"xai", "client", "secret"});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), AppError::io("The collection is locked"));
  EXPECT_EQ(store->entry(kXaiApiKey), "xai");
  EXPECT_EQ(store->entry(kXClientId), std::nullopt);
  EXPECT_EQ(store->entry(kXClientSecret), std::nullopt);

  // A failed read fails the whole load; it must not pass for a credential that was never stored.
  store->fail_reads = true;
  auto loaded = load_app_secrets();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
}

// Without a session bus every operation fails cleanly with Io, and the error
// text never carries the value that was being written.
TEST(SecretsWithoutBus, EveryOperationIsAnIoErrorWithoutTheValue) {
  // The "threadsafe" style starts the test binary afresh for the child and does not just fork it,
  // so the child inherits neither threads nor an open bus connection from earlier cases.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so leaving the bus cannot disturb other tests. The child
  // collects its findings in a string and reports through its exit code and stderr; the parent
  // wants code 0 and the word "all-io", which is printed only when no problem was found.
  EXPECT_EXIT(
      {
        testing::leave_session_bus();
        std::string problems;
        auto expect_io = [&](const char* what, const AppError& error) {
          if (error.kind() != ErrorKind::Io) problems += std::string(what) + ": not Io; ";
          if (error.message().empty()) problems += std::string(what) + ": no message; ";
          if (error.display().find("VALUE-123") != std::string::npos) problems += std::string(what) + ": leaks; ";
        };
        expect_io("get", get_secret(kXaiApiKey).error());
        expect_io("save", save_secret(kXaiApiKey, "VALUE-123").error());
        expect_io("tokens", save_x_tokens({"VALUE-123", "VALUE-123", 1, {}, {}}).error());
        expect_io("clear", clear_x_tokens().error());
        expect_io("load", load_app_secrets().error());
        expect_io("debug", secrets_debug_info().error());
        std::fprintf(stderr, "message: %s\n", get_secret(kXClientId).error().display().c_str());
        std::fprintf(stderr, "%s\n", problems.empty() ? "all-io" : problems.c_str());
        std::exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "all-io");
}

// A private bus whose keyring daemon has no unlocked keyring ("none": never made one;
// "locked": one exists, locked), and no display, so its password prompt fails at once as
// a cancelled one does. Points this process at that bus for as long as it lives.
class KeyringWithoutUnlock {
 public:
  // Starts the script in the given mode, reads one line from it, the bus address, and points the
  // environment at that bus. Any failure aborts, which the surrounding EXPECT_EXIT sees as a child
  // that did not exit with 0.
  explicit KeyringWithoutUnlock(const char* mode) {
    // The script reads its input from to_child and writes its output to from_child. This process
    // closes its copies of the script's ends after the start; with the write end of from_child
    // still open here, a script that died early would not show up as end of file below.
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
    auto child = util::spawn_child(
        {"bash", PIXORRA_SOURCE_DIR "/tests/support/keyring_without_unlock.sh", mode, dir_.path().string()},
        {util::ChildStream::descriptor(to_child[0]), util::ChildStream::descriptor(from_child[1]), {}});
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Has to come before the dereference: there is no process id if the start failed.
    if (!child) std::abort();
    pid_ = *child;
    input_ = to_child[1];
    std::string address;
    char c;
    pollfd ready{from_child[0], POLLIN, 0};
    // Reads byte by byte up to the newline, so nothing after the address is waited for. The time
    // limit applies to each byte anew. The loop also ends on a timeout, an error or end of file,
    // and what has arrived by then is taken as the address.
    while (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(testing::kWaitLimit).count())) == 1 &&
           ::read(from_child[0], &c, 1) == 1 && c != '\n')
      address += c;
    ::close(from_child[0]);
    // Going on with an empty address would test something other than the keyring state asked for.
    if (address.empty()) {
      std::fprintf(stderr, "the keyring script gave no bus address\n");
      std::abort();
    }
    // Must happen before the process first uses the session bus, because GLib shares one session
    // connection per process and would not look at a later address.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  // Closing the pipe comes first: it gives the script end of file on its input. Waiting first
  // would mean waiting for a script whose input is still open.
  ~KeyringWithoutUnlock() {
    ::close(input_);
    testing::status_of_child(pid_, "the keyring script");
  }

 private:
  // Members are destroyed after the destructor's body, so the directory handed to the script
  // outlasts the wait for it.
  testing::TempDir dir_;
  pid_t pid_ = -1;
  // The write end of the script's input. Nothing is ever written to it; it is only held open for
  // the lifetime of this object.
  int input_ = -1;
};

// A save with no unlocked keyring (the prompt to make or unlock one cancelled) says in
// words what was not saved, why, and what to do; never the store's own D-Bus text.
class SecretsWithoutUnlockedKeyring : public ::testing::TestWithParam<const char*> {};

// Tries three ways of saving, each with its own subject in the message. The client id is the only
// member given to save_app_secrets(), so the error has to name it and not the API key.
TEST_P(SecretsWithoutUnlockedKeyring, ASaveSaysWhatWasNotSavedAndWhatToDo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KeyringWithoutUnlock keyring(GetParam());
        std::string problems;
        auto expect_words = [&](const char* what, const Result<void>& saved, const std::string& subject) {
          // A save that went through has no error to examine, so it is noted and the remaining
          // checks are skipped.
          if (saved.has_value()) {
            problems += std::string(what) + ": saved; ";
            return;
          }
          const std::string text = saved.error().display();
          // The full text goes to stderr because GoogleTest shows the child's output when the
          // death test fails.
          std::fprintf(stderr, "%s: %s\n", what, text.c_str());
          if (saved.error().kind() != ErrorKind::Io) problems += std::string(what) + ": not Io; ";
          for (const std::string& part :
               {"IO error: " + subject + " was not saved: no keyring is unlocked", std::string("create or unlock")}) {
            // For the API key the text must contain "IO error: The xAI API key was not saved: no
            // keyring is unlocked" and, anywhere in it, "create or unlock". Searching for parts
            // leaves the rest of the wording free.
            if (text.find(part) == std::string::npos) problems += std::string(what) + ": lacks \"" + part + "\"; ";
          }
          if (text.find("VALUE-123") != std::string::npos) problems += std::string(what) + ": leaks; ";
          // D-Bus object paths of the Secret Service start like this, so finding one means the
          // store's raw error got through.
          if (text.find("/org/freedesktop") != std::string::npos) problems += std::string(what) + ": D-Bus text; ";
        };
        expect_words("key", save_secret(kXaiApiKey, "VALUE-123"), "The xAI API key");
        expect_words("client id", save_app_secrets({std::nullopt, "VALUE-123", std::nullopt}), "The X Client ID");
        expect_words("tokens", save_x_tokens({"VALUE-123", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
                     "The X sign-in");
        std::fprintf(stderr, "%s\n", problems.empty() ? "in-words" : problems.c_str());
        std::exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "in-words");
}

// The values are passed on to the script as its mode.
INSTANTIATE_TEST_SUITE_P(NoneOrLocked, SecretsWithoutUnlockedKeyring, ::testing::Values("none", "locked"));

// Only a failure that means no keyring can be asked gets those words, by its
// kind: in another language, too; a keyring that is there but failed (a call
// that timed out on a bus that answers, a refusal) keeps its own text.
TEST(SecretServiceError, OnlyAKeyringThatCannotBeAskedIsSaidToBeMissing) {
  struct Case {
    GQuark domain;
    int code;
    const char* message;
    std::string display;
  };
  // The first row is translated, yet its code says that the service is unknown, so it gets the
  // explanation with the original in brackets. The last is the reverse: its English text sounds
  // like a missing service, but the code is NO_REPLY and the text stays as it is. Matching on
  // words would fail both.
  const Case cases[] = {
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN,
       "Der Name org.freedesktop.secrets wurde von keiner .service-Datei bereitgestellt",
       "IO error: No keyring is running: nothing on the session bus provides the Secret Service (Der Name "
       "org.freedesktop.secrets wurde von keiner .service-Datei bereitgestellt)"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached", "IO error: Timeout was reached"},
      {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "Rejected send message", "IO error: Rejected send message"},
      {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, "The name org.freedesktop.secrets is not running",
       "IO error: The name org.freedesktop.secrets is not running"},
  };
  for (const auto& c : cases) {
    // The literal variant takes the message as it is, without reading it as a printf format. The
    // error remains the test's to free after secret_service_error() has read it.
    GError* error = g_error_new_literal(c.domain, c.code, c.message);
    EXPECT_EQ(secret_service_error(error).display(), c.display);
    g_error_free(error);
  }
}

// With no keyring to ask at all, every operation says what is missing (judged by
// the failure's kind, not its text) and keeps GLib's own text for a bug report.
// A save says so too, never asking to unlock a keyring that is not there.
struct MissingKeyring {
  // Used for printing the parameter and, with its blanks replaced, in the test's name.
  const char* name;
  // When empty, the child starts a KeyringWithoutUnlock in "absent" mode instead.
  std::function<void()> arrange;  // run first thing in the child
  std::string said;
  std::string kept;  // GLib's text, in brackets after the words
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MissingKeyring. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const MissingKeyring& missing, std::ostream* out) {
  *out << missing.name;
}

class SecretsWithoutKeyring : public ::testing::TestWithParam<MissingKeyring> {};

TEST_P(SecretsWithoutKeyring, WhatIsMissingIsSaid) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::optional<KeyringWithoutUnlock> bus;
        if (GetParam().arrange) {
          // Changes the environment of the child only, and does so before the first secret is
          // asked for.
          GetParam().arrange();
        } else {
          // The optional is declared outside this branch so that the bus lives on through the
          // checks; a local object here would shut it down at the closing brace.
          bus.emplace("absent");
        }
        std::string problems;
        auto expect_said = [&](const char* what, const AppError& error) {
          const std::string text = error.display();
          std::fprintf(stderr, "%s: %s\n", what, text.c_str());
          // The text must begin with the words and go straight on to an opening bracket, as in "IO
          // error: No keyring can be reached: there is no session bus (". This rules out a save
          // putting its own "was not saved" in front.
          if (!text.starts_with("IO error: " + GetParam().said + " (")) problems += std::string(what) + ": words; ";
          if (text.find(GetParam().kept) == std::string::npos) problems += std::string(what) + ": GLib's text; ";
          if (text.find("VALUE-123") != std::string::npos) problems += std::string(what) + ": leaks; ";
        };
        expect_said("read", get_secret(kXaiApiKey).error());
        expect_said("save", save_secret(kXaiApiKey, "VALUE-123").error());
        expect_said("remove", clear_x_tokens().error());
        std::fprintf(stderr, "%s\n", problems.empty() ? "said" : problems.c_str());
        std::exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "said");
}

const std::string kNoService = "No keyring is running: nothing on the session bus provides the Secret Service";
// Expected both when no address is set and when the address cannot be connected to.
const std::string kNoBus = "No keyring can be reached: there is no session bus";

INSTANTIATE_TEST_SUITE_P(
    NoServiceOrNoBus, SecretsWithoutKeyring,
    ::testing::Values(MissingKeyring{"a bus without Secret Service", nullptr, kNoService, "org.freedesktop.secrets"},
                      MissingKeyring{"no bus address", [] { testing::leave_session_bus(); }, kNoBus, "D-Bus"},
                      MissingKeyring{"an address that leads nowhere",
                                     [] {
                                       testing::leave_session_bus();
                                       // Set after leave_session_bus(), so that this address is
                                       // the one in effect. Nothing exists at the path, which
                                       // makes the connection itself fail, not the search for an
                                       // address.
                                       setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
                                     },
                                     kNoBus, "Could not connect"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "no bus address" becomes
      // "no_bus_address". The names must stay distinct after the change. The cast is needed
      // because std::isalnum is undefined for negative char values.
      std::string name;
      for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace pixorra::storage::secrets
