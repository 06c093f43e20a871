// GDI+ tokens.
#include <mutex>
#include <set>

#include "platform/gdiplus/gdiplus.h"

namespace Gdiplus {
namespace {
// g_mu guards both the token set and the counter, so start-up, shutdown and the live count may run
// on different threads.
std::mutex g_mu;
std::set<uintptr_t> g_tokens;
// Tokens start at 1 and only grow, so no token is issued twice and 0 is never issued.
uintptr_t g_next = 1;
}  // namespace

Status GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  // Only version 1 is accepted, and a null token or input fails before a token is taken.
  if (!token || !input || input->GdiplusVersion != 1) return InvalidParameter;
  std::lock_guard<std::mutex> lock(g_mu);
  *token = g_next++;
  g_tokens.insert(*token);
  return Ok;
}

void GdiplusShutdown(uintptr_t token) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_tokens.erase(token);
}

unsigned LiveGdiplusTokens() {
  std::lock_guard<std::mutex> lock(g_mu);
  return static_cast<unsigned>(g_tokens.size());
}
}  // namespace Gdiplus
