/*
 * Allocates stand players without throwing, and deletes any player handed back.
 */
#include "media/player/player_factory.h"

#include <new>

CCliPlayerStand* CreatePlayer(const char*) { return new (std::nothrow) CCliPlayerStand(); }

int ReleasePlayer(CCliPlayerBase* player) {
  if (!player) return -1;
  delete player;
  return 0;
}
