#pragma once
// The cloud commands, one row per command code: its web-API name, the URL it
// posts to, its gates, the builder of its request and the reader of its 200
// reply; the commands on the local network have a runner instead. One runner
// sends every web-API row; the code is also the code of the events it reports.
#include <cstdint>

#include "cloud/cloud_cmd.h"
#include "cloud/cloud_ctx.h"
#include "cloud/webapi_request.h"

// What a request is built from: the texts of a queued record, or the
// arguments of a direct call.
struct cloud_input {
  const char* text = "";              // the one text: a user, a code, a list
  const cloud_cmd* record = nullptr;  // the record whose text block gives the fields
  int use_sess = 0;                   // the "_sp" commands' "use_sess"
  int update_sn = -1;                 // the device-list upload's "update_sn" (-1: not sent)

  const char* field(cloud_field f) const { return record ? record->field(f) : ""; }
};

using cloud_builder = void (*)(cloud_ctx* ctx, const cloud_input& in, cloud_request& request);
// Reads a 200 reply and reports the event: 0 when read; -1, with nothing
// reported, when the reply does not give what the command needs.
using cloud_reader = int (*)(cloud_ctx* ctx, const cloud_input& in, const cloud_reply& reply,
                             int event);
using cloud_local_runner = void (*)(cloud_ctx* ctx, const cloud_input& in);

enum class cloud_url {
  user_api,  // the user-API URL the login was given
  access,    // the client access URL a "c2s.get_access_url" reply gave
  local,     // not a web-API request: the row's local runner
};

enum cloud_command_flag : unsigned {
  CLOUD_LOGGED_IN = 1u << 0,     // queued: does nothing unless a login is in force
  CLOUD_USE_SESSION = 1u << 1,   // queued: "use_sess" is 1 in the session login mode
  CLOUD_NEEDS_READY = 1u << 2,   // sends nothing while the context is not ready
  CLOUD_COMPACT = 1u << 3,       // the request is printed unindented
  CLOUD_CLEARS_READY = 1u << 4,  // a reply other than 200 clears the ready flag
};

struct cloud_command {
  int32_t code;
  const char* name;  // "msg"
  cloud_url url;
  unsigned flags;
  int poll_ms;  // > 0: the poll countdown is set to it before the request is sent
  cloud_builder build;
  cloud_reader read;
  cloud_local_runner local;
};

// The row of a code, or null.
const cloud_command* cloud_find_command(int32_t code);
// Sends a web-API row's request and reads its reply (a local row runs its
// runner): 0 when a 200 reply was read, else -1.
int cloud_run(cloud_ctx* ctx, const cloud_command& row, const cloud_input& in);
// The row of a code run with in (-1 for a code without a row).
int cloud_run_code(cloud_ctx* ctx, int32_t code, const cloud_input& in);
