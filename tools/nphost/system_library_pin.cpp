/*
 * Walks the process's loaded objects with dl_iterate_phdr, collects those with absolute paths, and
 * reopens each one outside plugin_dir with RTLD_NOLOAD | RTLD_NODELETE, so the loader keeps those
 * libraries mapped after the plug-in is closed.
 */
#include "tools/nphost/system_library_pin.h"

#include <dlfcn.h>
#include <link.h>

#include <vector>

namespace nphost {

namespace {

// Returning 0 continues the walk. Entries without a leading slash, such as the main program's
// empty name, are skipped.
int CollectPath(struct dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name && info->dlpi_name[0] == '/')
    static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
  return 0;
}

}  // namespace

void PinSystemLibraries(const std::string& plugin_dir) {
  std::vector<std::string> paths;
  dl_iterate_phdr(CollectPath, &paths);
  // The trailing slash stops "/a/p" from matching "/a/plugins/x.so". An empty plugin_dir pins
  // every library.
  const std::string prefix = plugin_dir.empty() || plugin_dir.back() == '/' ? plugin_dir
                                                                            : plugin_dir + "/";
  for (const std::string& path : paths) {
    if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0) continue;
    // NOLOAD only marks a library already mapped; NODELETE then outlives the handle.
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
  }
}

}  // namespace nphost
