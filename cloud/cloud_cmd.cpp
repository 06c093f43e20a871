/*
 * Builds the command records posted to the cloud client: a bare code, one text, or a fixed text
 * block with named fields. with_data gives each record length plus one zeroed bytes, so a text and
 * every block field stay NUL-terminated.
 */
#include "cloud/cloud_cmd.h"

#include <cstring>
#include <new>

namespace {
std::unique_ptr<cloud_cmd> with_data(int32_t code, int32_t length) {
  auto cmd = cloud_cmd_new(code);
  if (length > 0) {
    cmd->data.reset(new char[size_t(length) + 1]());
    cmd->data_length = length;
  }
  return cmd;
}
}  // namespace

const char* cloud_cmd::field(cloud_field f) const {
  // A record whose data is not exactly a block, such as a one-text record, gives "" for every
  // field.
  if (!data || data_length != CLOUD_TEXT_BLOCK_SIZE) return "";
  return data.get() + f.offset;
}

std::unique_ptr<cloud_cmd> cloud_cmd_new(int32_t code) {
  auto cmd = std::make_unique<cloud_cmd>();
  cmd->code = code;
  return cmd;
}

std::unique_ptr<cloud_cmd> cloud_cmd_with_text(int32_t code, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  // A length that could not fit with its NUL in int32_t is carried as no text.
  if (n > size_t(INT32_MAX) - 1) n = 0;  // absurd sizes carry nothing
  auto cmd = with_data(code, int32_t(n));
  if (n) std::memcpy(cmd->data.get(), text, n);
  return cmd;
}

std::unique_ptr<cloud_cmd> cloud_cmd_with_block(
    int32_t code, std::initializer_list<std::pair<cloud_field, const char*>> texts) {
  auto cmd = with_data(code, CLOUD_TEXT_BLOCK_SIZE);
  for (const auto& [f, text] : texts) {
    if (!text) continue;
    // Copies at most width minus one bytes, keeping the field's last byte zero: a 70-character
    // user in the 64-wide field copies 63.
    size_t n = strnlen(text, f.width - 1u);
    std::memcpy(cmd->data.get() + f.offset, text, n);
  }
  return cmd;
}
