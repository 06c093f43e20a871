#pragma once
// Shell steps and namespace entry for tests that build network namespaces.
#include <functional>
#include <string>

namespace zrtest {

// Runs a shell command with a 20-second limit, output discarded; true on exit status 0.
bool Sh(const std::string& command);

// Runs fn on a fresh thread inside the named network namespace
// (/var/run/netns/<ns>); threads and processes fn starts are there too.
// False when it could not be entered.
bool InNetns(const std::string& ns, const std::function<void()>& fn);

}  // namespace zrtest
