// Runs a queued command by its row of the command table on thread 1: the
// gates under the context lock, the requests without it. Codes without a row
// do nothing.
#include "cloud/cloud_client.h"
#include "cloud/command_table.h"

void CCloudClient::ExecCmd(cloud_cmd* cmd, std::unique_lock<std::mutex>& lock) {
  const cloud_command* row = cloud_find_command(cmd->code);
  if (!row) return;
  // The record's argument is overwritten with the use-session flag.
  if (row->flags & CLOUD_USE_SESSION) cmd->arg = mode_.load() == kModeWebSession ? 1 : 0;
  // A posted command that cannot be sent still reports once.
  if (((row->flags & CLOUD_LOGGED_IN) && logged_in_.load() == 0) ||
      ((row->flags & CLOUD_NEEDS_READY) && !ctx_.ready.load())) {
    cloud_report(&ctx_, row->code, CLOUD_STATUS_NOT_LOGGED_IN);
    return;
  }
  cloud_input in;
  in.text = cmd->text();
  in.record = cmd;
  in.use_sess = cmd->arg;
  in.update_sn = 1;  // a queued device-list upload always asks for a new serial
  // A LAN command only starts its worker, which reads the context itself.
  if (row->local) {
    cloud_run(&ctx_, *row, in);
    return;
  }
  RunUnlocked(lock, [&](cloud_ctx* ctx) { cloud_run(ctx, *row, in); });
}
