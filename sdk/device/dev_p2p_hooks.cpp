/*
 * Holds the installed P2P hook table atomically; dev_p2p answers null until one is installed.
 */
#include "sdk/device/dev_p2p_hooks.h"

#include <atomic>

namespace {
std::atomic<const dev_p2p_hooks*> g_hooks{nullptr};
}

void dev_set_p2p_hooks(const dev_p2p_hooks* hooks) { g_hooks.store(hooks); }
const dev_p2p_hooks* dev_p2p() { return g_hooks.load(); }
