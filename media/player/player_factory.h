#pragma once
// Making and deleting players (CClient's only way to them).
#include "media/player/cli_player_stand.h"

// A new player, or null when it cannot be allocated; the text is not kept.
CCliPlayerStand* CreatePlayer(const char* device_kind);
// -1 for null, else 0.
int ReleasePlayer(CCliPlayerBase* player);
