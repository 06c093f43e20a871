/*
 * Seeds the random generator before drawing a 32-bit client_id from it.
 */
#include "sdk/dispatch/client_info.h"

#include "sdk/runtime/thread_util.h"

CClientInfo::CClientInfo() {
  SeedRandom();
  client_id = Random32();
}
