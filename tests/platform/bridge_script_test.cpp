// The page's side of the bridge, run in a bare JavaScriptCore context with a
// stand-in for the message handler: what the page posts, and how the window's
// answer scripts settle its calls.
#include "platform/bridge_script.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>

namespace pixorra::platform {
namespace {

using commands::Reply;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

// A context with the bridge installed. The handler keeps the posted messages in
// `posted`; `failPost` makes it throw instead.
constexpr const char* kPageStandIn = R"JS(
  globalThis.window = globalThis;
  globalThis.crypto = { getRandomValues(bytes) {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
    return bytes;
  } };
  globalThis.posted = [];
  globalThis.failPost = false;
  globalThis.webkit = { messageHandlers: { pixorra: { postMessage(message) {
    if (failPost) throw new Error("the handler is gone");
    posted.push(message);
  } } } };
  // Each call's outcome, by the order the test made the calls.
  globalThis.outcomes = [];
  globalThis.call = (cmd, args) => {
    const slot = outcomes.length;
    outcomes.push({ state: "pending" });
    window.__PIXORRA__.invoke(cmd, args).then(
      (value) => { outcomes[slot] = { state: "resolved", type: typeof value, json: JSON.stringify(value),
                                      keys: Object.keys(value ?? {}) }; },
      (error) => { outcomes[slot] = { state: "rejected", type: typeof error, error }; });
  };
)JS";

class BridgeScript : public ::testing::Test {
 protected:
  BridgeScript() : js_(jsc_context_new()) {
    run(kPageStandIn);
    run(bridge_script("http://127.0.0.1:1/token/"));
  }

  // Evaluates `code` and answers the result as JSON text (an exception fails the test).
  std::string run(const std::string& code) {
    Owned<JSCValue> result(jsc_context_evaluate(js_.get(), code.c_str(), static_cast<gssize>(code.size())));
    if (JSCException* exception = jsc_context_get_exception(js_.get())) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << "\nin: " << code;
      jsc_context_clear_exception(js_.get());
      return {};
    }
    char* json = jsc_value_to_json(result.get(), 0);
    std::string text = json != nullptr ? json : "";
    g_free(json);
    return text;
  }

  // The request the page posted as its `index`-th message, read as the window reads it.
  IpcRequest posted(int index) {
    std::string message = json::Json::parse(run("posted[" + std::to_string(index) + "]")).get<std::string>();
    auto request = parse_ipc_message(message);
    EXPECT_TRUE(request) << message;
    return request ? *request : IpcRequest{};
  }

  json::Json outcome(int index) { return json::Json::parse(run("outcomes[" + std::to_string(index) + "]")); }

  void answer(const CallAddress& to, const Reply& reply) { run(answer_delivery_script(to, reply)); }

  Owned<JSCContext> js_;
};

TEST_F(BridgeScript, CallsCarryTheirDocumentAndNumber) {
  run(R"(call("list_vault_items", { favoritesOnly: true, search: undefined }); call("get_usage_stats"))");
  auto first = posted(0);
  auto second = posted(1);
  EXPECT_EQ(first.cmd, "list_vault_items");
  EXPECT_EQ(first.args, json::Json::parse(R"({"favoritesOnly":true})"));
  EXPECT_EQ(second.cmd, "get_usage_stats");
  EXPECT_EQ(second.args, json::Json::object());
  EXPECT_EQ(first.from.page.size(), 32u);
  EXPECT_EQ(first.from.page, second.from.page);
  EXPECT_NE(first.from.id, second.from.id);
}

TEST_F(BridgeScript, AnswersArriveAsTheCommandWroteThem) {
  // Keys out of alphabetical order, a key that an object literal would take as
  // the prototype, and texts that need escaping inside a script (U+2028 raw, as
  // the back end writes it).
  const std::string record = R"({"zeta":1,"alpha":[true,null,2.5],"__proto__":{"x":"y"},)"
                             R"("text":"quote \" backslash \\ line)"
                             "\u2028"
                             R"(sep </script> é 😀"})";
  run(R"(call("a"); call("b"); call("c"))");
  answer(posted(0).from, Reply::success(record));
  answer(posted(1).from, Reply::success("null"));
  answer(posted(2).from, Reply::failure(AppError::api("Tweet post failed: \"duplicate\"")));

  auto resolved = outcome(0);
  EXPECT_EQ(resolved["state"], "resolved");
  EXPECT_EQ(resolved["json"], record);
  EXPECT_EQ(resolved["keys"], json::Json::parse(R"(["zeta","alpha","__proto__","text"])"));
  EXPECT_EQ(outcome(1), json::Json::parse(R"({"state":"resolved","type":"object","json":"null","keys":[]})"));
  EXPECT_EQ(outcome(2),
            json::Json::parse(
                R"({"state":"rejected","type":"string","error":"API error: Tweet post failed: \"duplicate\""})"));
}

TEST_F(BridgeScript, AnswersForAnotherDocumentOrCallAreIgnored) {
  run(R"(call("slow"))");
  CallAddress to = posted(0).from;
  answer(CallAddress{std::string(32, '0'), to.id}, Reply::success("\"another page's\""));
  answer(CallAddress{to.page, to.id + 1}, Reply::success("\"another call's\""));
  EXPECT_EQ(outcome(0)["state"], "pending");

  answer(to, Reply::success("\"mine\""));
  answer(to, Reply::success("\"a second answer\""));
  EXPECT_EQ(outcome(0)["json"], "\"mine\"");
}

TEST_F(BridgeScript, FailuresRejectWithOnePlainString) {
  run(R"(call("a"); call("b", { loop: (() => { const o = {}; o.self = o; return o; })() }); failPost = true; call("c"))");
  answer(posted(0).from, Reply::success("{not json"));
  auto unreadable = outcome(0);
  EXPECT_EQ(unreadable["state"], "rejected");
  EXPECT_EQ(unreadable["type"], "string");
  EXPECT_TRUE(unreadable["error"].get<std::string>().starts_with("unreadable answer: ")) << unreadable;

  auto circular = outcome(1);
  EXPECT_EQ(circular["type"], "string");
  EXPECT_TRUE(circular["error"].get<std::string>().starts_with("invalid args for command b: ")) << circular;

  EXPECT_EQ(outcome(2), json::Json::parse(R"({"state":"rejected","type":"string","error":"the handler is gone"})"));
  EXPECT_EQ(run("posted.length"), "1");
}

}  // namespace
}  // namespace pixorra::platform
