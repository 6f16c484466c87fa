#include "support/json_event_text.h"

#include <vector>

namespace pixorra::testing {

bool JsonEventText::begin_string(bool key) {
  key_ = key;
  string_.clear();
  return true;
}

bool JsonEventText::string_piece(std::string_view piece) {
  string_ += piece;
  return true;
}

bool JsonEventText::end_string() {
  return mark((key_ ? "k" : "s") + std::to_string(string_.size()) + ":" + string_);
}

bool JsonEventText::scalar(json::ScalarKind kind) {
  return mark(kind == json::ScalarKind::Number ? "N" : kind == json::ScalarKind::Boolean ? "B" : "Z");
}

bool JsonEventText::mark(std::string_view what) {
  if (count_ == stop_after_) return false;
  ++count_;
  text_ += what;
  return true;
}

namespace {

void write_event_text(const json::Json& value, std::string& out) {
  const auto string = [&out](char kind, const std::string& text) {
    out += kind + std::to_string(text.size()) + ":" + text;
  };
  if (value.is_object()) {
    out += "{";
    for (const auto& [name, member] : value.items()) {
      string('k', name);
      write_event_text(member, out);
    }
    out += ")";
  } else if (value.is_array()) {
    out += "[";
    for (const auto& element : value) write_event_text(element, out);
    out += ")";
  } else if (value.is_string()) {
    string('s', value.get_ref<const std::string&>());
  } else {
    out += value.is_number() ? "N" : value.is_boolean() ? "B" : "Z";
  }
}

}  // namespace

std::string json_event_text(const json::Json& value) {
  std::string out;
  write_event_text(value, out);
  return out;
}

std::expected<std::string, std::string> stream_events(std::string_view text, std::span<const std::size_t> cuts) {
  JsonEventText events;
  json::JsonStream reader(events);
  std::size_t from = 0;
  bool read = true;
  for (std::size_t cut : cuts) {
    read = read && reader.feed(text.substr(from, cut - from));
    from = cut;
  }
  read = read && reader.feed(text.substr(from)) && reader.finish();
  if (!read) return std::unexpected(reader.error());
  return events.text();
}

std::vector<std::size_t> cuts_every(std::size_t size, std::size_t piece) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = piece; at < size; at += piece) cuts.push_back(at);
  return cuts;
}

}  // namespace pixorra::testing
