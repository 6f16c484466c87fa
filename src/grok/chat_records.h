#pragma once

#include <string>
#include <vector>

#include "json/record.h"

// Wire records of the xAI chat API.
namespace pixorra::grok {

struct ChatMessage {
  std::string role;
  std::string content;
};

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  // The 32-bit temperature as the double of its shortest decimal form, so
  // that it is written as 0.7 rather than 0.699999988079071.
  double temperature = 0;
};

struct ChatMessageResponse {
  std::string content;
};

struct ChatChoice {
  ChatMessageResponse message;
};

struct ChatResponse {
  std::vector<ChatChoice> choices;
};

}  // namespace pixorra::grok

namespace pixorra::json {

template <>
struct RecordTraits<grok::ChatMessage> {
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields =
      std::make_tuple(field("role", &grok::ChatMessage::role), field("content", &grok::ChatMessage::content));
};

template <>
struct RecordTraits<grok::ChatRequest> {
  static constexpr std::string_view name = "ChatRequest";
  static constexpr auto fields =
      std::make_tuple(field("model", &grok::ChatRequest::model), field("messages", &grok::ChatRequest::messages),
                      field("temperature", &grok::ChatRequest::temperature));
};

template <>
struct RecordTraits<grok::ChatMessageResponse> {
  static constexpr std::string_view name = "ChatMessageResponse";
  static constexpr auto fields = std::make_tuple(field("content", &grok::ChatMessageResponse::content));
};

template <>
struct RecordTraits<grok::ChatChoice> {
  static constexpr std::string_view name = "ChatChoice";
  static constexpr auto fields = std::make_tuple(field("message", &grok::ChatChoice::message));
};

template <>
struct RecordTraits<grok::ChatResponse> {
  static constexpr std::string_view name = "ChatResponse";
  static constexpr auto fields = std::make_tuple(field("choices", &grok::ChatResponse::choices));
};

}  // namespace pixorra::json
