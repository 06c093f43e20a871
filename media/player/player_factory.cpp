#include "media/player/cli_player_base.h"

// The stream player is not part of this build yet: no player can be made, so
// ZRCliStartPlayUrl answers 0 and nothing of the play remains.
CCliPlayerBase* CreatePlayer(const char*) { return nullptr; }

int ReleasePlayer(CCliPlayerBase* player) {
  if (!player) return -1;
  delete player;
  return 0;
}
