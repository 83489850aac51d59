#pragma once

// The configuration-file picker behind lumitrove/files pickConfig: the desktop's native file
// chooser, and the checks and reading of the chosen file.

#include <gtk/gtk.h>

#include "desktop/native_bridge.h"

namespace lumitrove::desktop {

inline constexpr size_t kMaxConfigFileBytes = 524'288;

// The open picker, if any: its dialog and the answer owed for it.
struct ConfigPicker {
  GtkFileChooserNative* dialog = nullptr;
  ReplyCallback reply;
};

// Opens the chooser transient for `parent`; `reply` gets the answer when the dialog responds.
void PickConfigFile(ConfigPicker& picker, GtkWindow* parent, ReplyCallback reply);
// At shutdown: an open picker is answered native_host_closed and its dialog released.
void CloseConfigPicker(ConfigPicker& picker);

// The answer for a chosen file: {content, name}, or local_file_required, file_read_failed,
// file_too_large or file_encoding_invalid. Reads at most one byte more than the limit, so a
// file that grows after its size was looked at is still refused.
BridgeReply ReadConfigSelection(GFile* file);

}  // namespace lumitrove::desktop
