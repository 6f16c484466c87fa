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
  // The message's own replies, in the order of the messages: a text, null (the
  // answer follows as a script; also when the list is empty) or { error } for a
  // reply that fails.
  globalThis.replies = [];
  globalThis.webkit = { messageHandlers: { pixorra: { postMessage(message) {
    if (failPost) throw new Error("the handler is gone");
    posted.push(message);
    const reply = replies.length ? replies.shift() : null;
    return reply && reply.error ? Promise.reject(new Error(reply.error)) : Promise.resolve(reply);
  } } } };
  // The page's own origin as the fetch of a large answer sees it.
  globalThis.served = {};
  globalThis.fetched = [];
  globalThis.fetch = (path) => {
    fetched.push(path);
    const text = served[path];
    delete served[path];
    return Promise.resolve(text === undefined ? { ok: false, status: 404 }
                                              : { ok: true, text: () => Promise.resolve(text) });
  };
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

// An answer the window had before its handler returned comes in the message's
// own reply; a null reply leaves the call to the script that follows.
TEST_F(BridgeScript, AnswersInTheMessagesOwnReplySettleAsScriptsDo) {
  const std::string record = R"({"zeta":1,"alpha":[true,null],"text":"line)"
                             "\u2028"
                             R"( é 😀"})";
  const std::string set_replies =
      "replies = " +
      json::dump_compact(
          json::Json::array({answer_in_reply(Reply::success(record)), answer_in_reply(Reply::success("null")),
                             answer_in_reply(Reply::failure(AppError::other("Could not resolve app data directory"))),
                             nullptr, json::Json{{"error", "the reply failed"}}})) +
      ";";
  run(set_replies);
  run(R"(call("a"); call("b"); call("c"); call("d"); call("e"))");
  auto resolved = outcome(0);
  EXPECT_EQ(resolved["state"], "resolved");
  EXPECT_EQ(resolved["json"], record);
  EXPECT_EQ(resolved["keys"], json::Json::parse(R"(["zeta","alpha","text"])"));
  EXPECT_EQ(outcome(1), json::Json::parse(R"({"state":"resolved","type":"object","json":"null","keys":[]})"));
  EXPECT_EQ(outcome(2), json::Json::parse(
                            R"({"state":"rejected","type":"string","error":"Could not resolve app data directory"})"));
  EXPECT_EQ(outcome(3)["state"], "pending");
  EXPECT_EQ(outcome(4), json::Json::parse(R"({"state":"rejected","type":"string","error":"the reply failed"})"));

  // The call replied to with null is settled by its script; a script for a
  // call already settled in its reply changes nothing.
  answer(posted(3).from, Reply::success("\"by script\""));
  answer(posted(0).from, Reply::success("\"twice\""));
  EXPECT_EQ(outcome(3)["json"], "\"by script\"");
  EXPECT_EQ(outcome(0)["json"], resolved["json"]);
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

// A large answer is fetched, once, from where the window kept it, and settles
// the call as if it had come in the script; one that cannot be fetched rejects.
TEST_F(BridgeScript, LargeAnswersAreFetchedFromThePagesOrigin) {
  run(R"(call("a"); call("b"); call("c"))");
  run(R"(served["/.reply/k1"] = '{"zeta":1,"alpha":2}'; served["/.reply/k2"] = '"Database error: full"')");
  run(fetched_answer_delivery_script(posted(0).from, true, "/.reply/k1"));
  run(fetched_answer_delivery_script(posted(1).from, false, "/.reply/k2"));
  run(fetched_answer_delivery_script(posted(2).from, true, "/.reply/gone"));
  // For another document: not even fetched.
  run(fetched_answer_delivery_script(CallAddress{std::string(32, '0'), posted(0).from.id}, true, "/.reply/k3"));

  auto resolved = outcome(0);
  EXPECT_EQ(resolved["json"], R"({"zeta":1,"alpha":2})");
  EXPECT_EQ(resolved["keys"], json::Json::parse(R"(["zeta","alpha"])"));
  EXPECT_EQ(outcome(1), json::Json::parse(R"({"state":"rejected","type":"string","error":"Database error: full"})"));
  EXPECT_EQ(outcome(2),
            json::Json::parse(R"({"state":"rejected","type":"string","error":"the answer could not be fetched"})"));
  EXPECT_EQ(run("fetched"), R"(["/.reply/k1","/.reply/k2","/.reply/gone"])");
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
