#pragma once

#include <gtk/gtk.h>

#include "platform/dialog_options.h"
#include "platform/ipc.h"

namespace pixorra::platform {

// Shows GTK's file chooser over `parent`, modal, as the page's open or save
// dialog: filters match extensions in any letter case, a save asks before
// overwriting. Answers through `respond` once the user closes it: the chosen
// path, a list of paths for a multiple open, null when cancelled. Main thread.
void show_file_chooser(GtkWindow* parent, bool save, const DialogOptions& options, Respond respond);

}  // namespace pixorra::platform
