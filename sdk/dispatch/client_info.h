#pragma once
// Client identity fields kept for the life of the plays; only its creation has
// an effect: it seeds the library's random generator.
#include <cstdint>

#include "sdk/dispatch/singleton.h"

class CClientInfo : public CSingleton<CClientInfo> {
public:
  CClientInfo();

  char user[64] = {};
  char password[64] = {};
  char server[64] = {};
  char name[64] = {};
  char version[64] = {};
  char os[64] = {};
  char machine[64] = {};
  char extra[64] = {};
  uint32_t client_id = 0;
};
