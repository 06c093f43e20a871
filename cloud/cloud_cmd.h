#pragma once
// A command posted to the cloud client and the fixed text block that carries
// the texts of commands with several of them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "ZROnvif.h"

// A command's code is the event code of its result (ZR_CLOUD_*).

// Commands waiting at most in the cloud client's queue; a command posted
// beyond them is refused and reported with CLOUD_STATUS_QUEUE_FULL.
constexpr size_t CLOUD_COMMAND_QUEUE_MAX = 256;
constexpr int CLOUD_STATUS_QUEUE_FULL = -3;
// Status of a posted command refused unsent: no login in force, or the
// login's service addresses not (or no longer) known.
constexpr int CLOUD_STATUS_NOT_LOGGED_IN = ZR_CLOUD_STATUS_NOT_LOGGED_IN;

// Fields of the text block: offset and width of each NUL-terminated text.
struct cloud_field {
  uint16_t offset;
  uint16_t width;
};
namespace cloud_fields {
constexpr cloud_field session_id{0, 64};
constexpr cloud_field user{64, 64};
constexpr cloud_field password{128, 64};  // or the device password
constexpr cloud_field vcode{192, 32};
constexpr cloud_field nick{224, 64};
constexpr cloud_field email{288, 64};
constexpr cloud_field mobile{352, 16};
constexpr cloud_field old_password{368, 64};
constexpr cloud_field new_password{432, 64};
constexpr cloud_field device_id{496, 64};
constexpr cloud_field device_name{560, 124};
}  // namespace cloud_fields
constexpr int32_t CLOUD_TEXT_BLOCK_SIZE = 684;

struct cloud_cmd {
  int32_t code = 0;
  int32_t arg = 0;  // the "_sp" commands: the use-session flag
  int32_t data_length = 0;
  std::unique_ptr<char[]> data;  // data_length + 1 bytes, zero-filled

  // The plain text of the record ("" when it carries none).
  const char* text() const { return data ? data.get() : ""; }
  // A field of the text block ("" when the record carries no block).
  const char* field(cloud_field f) const;
};

std::unique_ptr<cloud_cmd> cloud_cmd_new(int32_t code);
// A record carrying one text (a null text carries none).
std::unique_ptr<cloud_cmd> cloud_cmd_with_text(int32_t code, const char* text);
// A record carrying a text block; each text is cut to fit its field.
std::unique_ptr<cloud_cmd> cloud_cmd_with_block(
    int32_t code, std::initializer_list<std::pair<cloud_field, const char*>> texts);
