#include "platform/file_chooser.h"

#include <filesystem>

#include "platform/glib_handles.h"
#include "util/text.h"

namespace pixorra::platform {
namespace {

using commands::Reply;

std::string file_name_text(const char* name) {
  return util::path_to_text(std::filesystem::path(name));
}

struct PendingChoice {
  Respond respond;
  bool multiple;
};

void on_response(GtkDialog* self, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  json::Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto* chooser = GTK_FILE_CHOOSER(self);
    if (pending->multiple) {
      answer = json::Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* item = names; item != nullptr; item = item->next) {
        answer.push_back(file_name_text(static_cast<char*>(item->data)));
      }
      g_slist_free_full(names, g_free);
    } else if (GCharPtr name{gtk_file_chooser_get_filename(chooser)}) {
      answer = file_name_text(name.get());
    }
  }
  pending->respond(Reply::success(json::dump_compact(answer)));
  gtk_widget_destroy(GTK_WIDGET(self));
}

}  // namespace

void show_file_chooser(GtkWindow* parent, bool save, const DialogOptions& options, Respond respond) {
  bool directory = options.directory.value_or(false);
  bool multiple = !save && options.multiple.value_or(false);
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title.value_or(save ? "Save File" : (directory ? "Open Folder" : "Open File"));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  auto start = dialog_start(options.default_path);
  if (start.folder) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
  if (start.name) {
    if (save) {
      gtk_file_chooser_set_current_name(chooser, start.name->c_str());
    } else if (start.folder) {
      gtk_file_chooser_set_filename(chooser, (std::filesystem::path(*start.folder) / *start.name).c_str());
    }
  }
  for (const auto& filter : options.filters.value_or(std::vector<DialogFilter>{})) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, case_insensitive_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new PendingChoice{std::move(respond), multiple},
      [](gpointer data, GClosure*) { delete static_cast<PendingChoice*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace pixorra::platform
