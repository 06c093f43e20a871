// nphost: runs a page script against a plug-in as a browser would.
//   nphost --plugin FILE|DIR --page PAGE.js [--mime TYPE] [--png DIR] [--x11]
//          [--p2p-loopback]
// --p2p-loopback keeps the plug-in's P2P library on loopback (it reports no
// address of the host's interfaces), for pages run against local simulators.
// Exits 0 when the page ran, nothing was called from a wrong thread and the
// plug-in left no memory block or object behind.
#include <dirent.h>
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/nphost/host.h"

namespace {
std::vector<std::string> Candidates(const std::string& path) {
  std::vector<std::string> out;
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return out;
  if (DIR* d = opendir(real)) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        out.push_back(std::string(real) + "/" + name);
    }
    closedir(d);
  } else {
    out.push_back(real);
  }
  return out;
}

// Calls the P2P library's test hook that sets the host's address list to
// none; the library is among the plug-in's own dependencies.
bool KeepP2POnLoopback(void* module) {
  using SetAddresses = void (*)(const char*);
  auto set_addresses =
      reinterpret_cast<SetAddresses>(dlsym(module, "P2PTanduTest_SetLocalAddresses"));
  if (!set_addresses) return false;
  set_addresses("");
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  std::string plugin, page, mime = "application/npZROnvif-plugin", png;
  bool x11 = false, p2p_loopback = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--plugin") plugin = next();
    else if (a == "--page") page = next();
    else if (a == "--mime") mime = next();
    else if (a == "--png") png = next();
    else if (a == "--x11") x11 = true;
    else if (a == "--p2p-loopback") p2p_loopback = true;
    else {
      std::fprintf(stderr, "usage: nphost --plugin FILE|DIR --page PAGE.js [--mime TYPE] "
                           "[--png DIR] [--x11] [--p2p-loopback]\n");
      return 2;
    }
  }
  if (plugin.empty() || page.empty()) {
    std::fprintf(stderr, "nphost: --plugin and --page are needed\n");
    return 2;
  }
  std::ifstream in(page);
  if (!in) {
    std::fprintf(stderr, "nphost: cannot read %s\n", page.c_str());
    return 2;
  }
  std::stringstream script;
  script << in.rdbuf();
  std::string error;
  const std::string module = nphost::FindPluginByMime(Candidates(plugin), mime, &error);
  int rc = 0;
  {
    nphost::Host host;
    host.png_dir = png;
    if (module.empty() || !host.Load(module, mime, &error)) {
      std::fprintf(stderr, "nphost: %s\n", error.c_str());
      return 1;
    }
    if (p2p_loopback && !KeepP2POnLoopback(host.module())) {
      std::fprintf(stderr, "nphost: the plug-in has no P2P library with the loopback hook\n");
      host.Unload();
      return 1;
    }
    if (!host.Open({}, 800, 600, &error)) {
      std::fprintf(stderr, "nphost: %s\n", error.c_str());
      return 1;
    }
    if (x11 && !host.ShowOnX11())
      std::fprintf(stderr, "nphost: no X11 display; running headless\n");
    if (!host.Run(script.str(), &error)) {
      std::fprintf(stderr, "nphost: page error: %s\n", error.c_str());
      rc = 1;
    }
    host.Unload();
    for (const std::string& v : host.violations()) {
      std::fprintf(stderr, "nphost: %s\n", v.c_str());
      rc = 1;
    }
    if (host.LiveMemBlocks() || host.LiveObjects()) {
      std::fprintf(stderr, "nphost: left behind: %zu memory blocks, %zu objects\n",
                   host.LiveMemBlocks(), host.LiveObjects());
      rc = 1;
    }
  }
  return rc;
}
