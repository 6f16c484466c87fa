#include "platform/startup_messages.h"

#include <cstdio>

#include "platform/glib_handles.h"

namespace pixorra::platform {
namespace {

constexpr int kOpenFolderResponse = 1;
constexpr std::pair<const char*, int> kMessageButtons[] = {{"Open data folder", kOpenFolderResponse},
                                                           {"Close", GTK_RESPONSE_CLOSE}};

}  // namespace

void StartupMessages::show(GtkWindow* window, std::vector<StartupMessage> messages) {
  window_ = window;
  queue_.insert(queue_.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
  show_next();
}

void StartupMessages::show_next() {
  if (dialog_ != nullptr || queue_.empty()) return;
  const auto& message = queue_.front();
  GtkWidget* dialog = gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.text.c_str());
  for (auto [label, response] : kMessageButtons) gtk_dialog_add_button(GTK_DIALOG(dialog), label, response);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  g_signal_connect(dialog, "response", as_callback(+[](GtkDialog*, gint response, gpointer data) {
                     static_cast<StartupMessages*>(data)->on_response(response);
                   }),
                   this);
  dialog_ = dialog;
  gtk_widget_show(dialog);
}

void StartupMessages::on_response(int response) {
  if (response == kOpenFolderResponse) {
    // The message stays up, with the names it gives, while the folder opens.
    auto launch = opener_->open(queue_.front().folder.string());
    if (!launch) std::fprintf(stderr, "cannot open the data folder: %s\n", launch.error().display().c_str());
    return;
  }
  gtk_widget_destroy(dialog_);
  dialog_ = nullptr;
  auto seen = std::move(queue_.front().seen);
  queue_.pop_front();
  if (seen) seen();
  show_next();
}

json::Json StartupMessages::shown() const {
  if (dialog_ == nullptr) return nullptr;
  char* title_text = nullptr;
  char* body_text = nullptr;
  g_object_get(dialog_, "text", &title_text, "secondary-text", &body_text, nullptr);
  GCharPtr title(title_text), text(body_text);
  json::Json buttons = json::Json::array();
  for (auto [label, response] : kMessageButtons) {
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), response)) {
      buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
  }
  return json::Json{{"title", title ? title.get() : ""}, {"text", text ? text.get() : ""}, {"buttons", buttons}};
}

bool StartupMessages::press(const std::string& label) {
  if (dialog_ == nullptr) return false;
  for (auto [button_label, response] : kMessageButtons) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), response);
    if (button != nullptr && label == gtk_button_get_label(GTK_BUTTON(button))) {
      gtk_button_clicked(GTK_BUTTON(button));
      return true;
    }
  }
  return false;
}

}  // namespace pixorra::platform
