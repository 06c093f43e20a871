// The process-wide list of live managers, with the display registry and the
// render debug object set up by the first manager.
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "media/d3d/d3d_manager.h"
#include "media/d3d/display.h"
#include "media/d3d/render_debug.h"
#include "platform/win32/never_destroyed.h"

namespace {

std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}

std::vector<CD3DManager*>& Managers() {
  static DestroyedUnlessInUse<std::vector<CD3DManager*>> managers;
  return *managers;
}

}  // namespace

bool D3DManagersLive() {
  std::lock_guard<std::mutex> lock(ListLock());
  return !Managers().empty();
}

ID3DVRInterface* CreateD3DManager() {
  std::lock_guard<std::mutex> lock(ListLock());
  RegisterDisplayCreators();
  SetUpRenderDebug();
  auto* manager = new (std::nothrow) CD3DManager;
  if (!manager) return nullptr;
  // From the first live manager to the end of the last one, the process-wide
  // objects of this layer are read by the threads that render.
  if (Managers().empty()) LibraryThreadsStarted();
  Managers().push_back(manager);
  return manager;
}

void ReleaseD3DManager(ID3DVRInterface* manager) {
  CD3DManager* found = nullptr;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(ListLock());
    auto& managers = Managers();
    auto it = std::find_if(managers.begin(), managers.end(), [manager](CD3DManager* m) {
      return static_cast<ID3DVRInterface*>(m) == manager;
    });
    if (it == managers.end()) return;
    found = *it;
    managers.erase(it);
    last = managers.empty();
  }
  delete found;
  if (last) LibraryThreadsStopped();
}
