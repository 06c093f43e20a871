#pragma once
#include <string>

namespace nphost {

// Keeps loaded, for the rest of the process, every shared library mapped now
// that does not live in `plugin_dir`. A plug-in pulls in system libraries
// (FFmpeg, GL, crypto, ALSA) that keep blocks in their own globals for the
// process's life; unloading them with the plug-in would leave those blocks
// unreachable from an unmapped module (reported as leaks no suppression can
// name), and some of them are not meant to be unloaded and loaded again.
// The plug-in's own libraries are still unloaded, so their leaks still show.
void PinSystemLibraries(const std::string& plugin_dir);

}  // namespace nphost
