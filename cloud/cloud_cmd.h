#pragma once
// A command posted to the cloud client and the fixed text block that carries
// the texts of commands with several of them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

enum cloud_code : int32_t {
  CLOUD_GET_ACCESS_URL = 0x10000001,
  CLOUD_GET_DEV_LIST = 0x10000002,
  CLOUD_GET_CAMLIST_SN = 0x10000003,
  CLOUD_GET_CAM_LIST = 0x10000004,
  CLOUD_USER_CHECK = 0x1000000d,
  CLOUD_USER_MODIFY_PASS = 0x1000000e,
  CLOUD_GET_PIC_VCODE = 0x10000010,
  CLOUD_PIC_VCODE_CHECK = 0x10000011,
  CLOUD_GET_REGVERIFY_TYPE = 0x10000012,
  CLOUD_USER_REGIST = 0x10000015,
  CLOUD_USER_RESETPASS_EMAIL = 0x10000016,
  CLOUD_LAN_SEARCH = 0x10000017,
  CLOUD_LAN_BIND_USER = 0x10000019,
  CLOUD_GET_CAM_LIST_SESSIONID = 0x1000001a,
  CLOUD_GET_DEV_ACCOUNT_SESSIONID = 0x1000001b,
  CLOUD_GET_CAM_LIST_SP = 0x1000001d,
  CLOUD_SET_CAM_LIST_SP = 0x1000001e,
  CLOUD_GET_DEV_LIST_SP = 0x10000020,
  CLOUD_SET_DEV_LIST_SP = 0x10000021,
  CLOUD_GET_LIST_SN_SP = 0x10000022,
};

// Commands waiting at most in the cloud client's queue; a command posted
// beyond them is refused and reported with CLOUD_STATUS_QUEUE_FULL.
constexpr size_t CLOUD_COMMAND_QUEUE_MAX = 256;
constexpr int CLOUD_STATUS_QUEUE_FULL = -3;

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
