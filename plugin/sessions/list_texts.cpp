/*
 * Moves device and camera data between the cloud's JSON texts and the shared maps. ApplyDevList,
 * ApplyCamList and ApplyDevInfo parse a text into a JsonTree and find or add map entries by key.
 * Text members are written under each entry's text_mu, while integers go to its atomics outside
 * that lock. DevListText and CamListText go the other way: they walk a map and append one object
 * per entry with ObjectWriter, using a ListText that places commas and enforces secret_max.
 * ApplyDevInfo also builds the reply text for a single device.
 */
#include "plugin/sessions/list_texts.h"

#include <cjson/cJSON.h>

#include <cstdio>

#include "plugin/trace.h"

namespace npzr {
namespace {
// Read bounds in bytes, the terminator included.
constexpr size_t kKeyBound = 240;
// With a bound of 64, names of up to 63 bytes are read; a longer name reads as empty.
constexpr size_t kCamNameBound = 64;
constexpr size_t kCamCredentialBound = 120;

// Owns the parse tree and frees it on scope exit. A null text or a parse failure leaves root null,
// and cJSON lookups on a null object find nothing.
struct JsonTree {
  explicit JsonTree(const char* text) : root(text ? cJSON_Parse(text) : nullptr) {}
  ~JsonTree() { cJSON_Delete(root); }
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;
  cJSON* root;
};

// A string member shorter than bound bytes; anything else reads as empty.
std::string ReadText(const cJSON* object, const char* name, size_t bound) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (!cJSON_IsString(item) || !item->valuestring) return {};
  // strnlen stops at bound, so an oversized string is never scanned to its end. For example, with
  // bound 240, 239 bytes are kept and 240 read as empty.
  const size_t n = strnlen(item->valuestring, bound);
  return n < bound ? std::string(item->valuestring, n) : std::string();
}

// An integer member (true 1, false 0); a missing member leaves the target.
void ReadInt(const cJSON* object, const char* name, std::atomic<int32_t>& target) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (!item) return;
  // A member that is present but neither a bool nor a number, such as "5" given as a string, sets
  // 0.
  if (cJSON_IsTrue(item)) target = 1;
  else if (cJSON_IsFalse(item)) target = 0;
  else if (cJSON_IsNumber(item)) target = item->valueint;
  else target = 0;
}

template <size_t N>
void ReadInto(char (&dst)[N], const cJSON* object, const char* name, size_t bound) {
  StoreText(dst, ReadText(object, name, bound));
}

// Whether the list can take these members of one entry (see ListText).
bool ListCarries(const ListText& out, std::initializer_list<std::string> secrets) {
  for (const std::string& s : secrets)
    if (s.size() > out.secret_max) return false;
  return true;
}

std::shared_ptr<DevInfoP2P> FindOrAddDevice(DeviceMap& devices, const std::string& key) {
  // The factory given to Slot builds a new device with key stored in it.
  return devices.Slot(key, [&key] {
    auto d = std::make_shared<DevInfoP2P>();
    StoreText(d->key, key);
    return d;
  });
}

std::shared_ptr<PlayTask> FindOrAddCamera(CameraMap& cameras, const std::string& id) {
  return cameras.Slot(id, [&id] {
    auto c = std::make_shared<PlayTask>();
    StoreText(c->id, id);
    return c;
  });
}

// Appends one compact JSON object member by member, commas placed.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter& Text(const char* name, const std::string& value) {
    return Raw(name, JsonQuote(value));
  }
  ObjectWriter& Number(const char* name, long long value) {
    return Raw(name, std::to_string(value));
  }
  ObjectWriter& Raw(const char* name, const std::string& json) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    out_ += json;
    return *this;
  }
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  out += '"';
  return out;
}

void ApplyDevList(const char* text, DeviceMap& devices, const std::function<bool()>& stopping,
                  const std::function<void(DevInfoP2P&)>& open_login) {
  JsonTree tree(text);
  const cJSON* devs = cJSON_GetObjectItem(tree.root, "devs");
  // A missing "devs" member, or one that is not an array, changes nothing.
  if (!cJSON_IsArray(devs)) return;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, devs) {
    const std::string key = ReadText(entry, "dev_id", kKeyBound);
    // The device is found or added before the stop check, so an entry skipped while stopping can
    // still leave a new empty device in the map.
    std::shared_ptr<DevInfoP2P> dev = FindOrAddDevice(devices, key);
    const bool stop = stopping();
    TraceMsg("devinfo->exit_connect:%d", stop ? 1 : 0);
    if (stop) continue;
    {
      std::lock_guard<std::mutex> lock(dev->text_mu);
      ReadInto(dev->name, entry, "name", kKeyBound);
      ReadInto(dev->vendor, entry, "vendor", kKeyBound);
      ReadInto(dev->model, entry, "model", kKeyBound);
      ReadInto(dev->user, entry, "dev_user", kKeyBound);
      ReadInto(dev->password, entry, "dev_pass", kKeyBound);
    }
    ReadInt(entry, "status_sp", dev->state);
    ReadInt(entry, "dev_port", dev->dev_port);
    ReadInt(entry, "dev_http_port", dev->web_port);
    // Runs after the texts and ports are updated, so the callback sees this entry's values.
    open_login(*dev);
    const cJSON* channels = cJSON_GetObjectItem(entry, "channels");
    if (!channels) continue;
    const int count = cJSON_GetArraySize(channels);
    // At most kMaxChannels ids are kept. A channel that is not a string leaves that slot's earlier
    // id, while chl_count still counts it.
    const int kept = count < kMaxChannels ? count : kMaxChannels;
    std::lock_guard<std::mutex> lock(dev->text_mu);
    for (int i = 0; i < kept; ++i) {
      const cJSON* id = cJSON_GetArrayItem(channels, i);
      if (cJSON_IsString(id) && id->valuestring) StoreText(dev->chl_ids[i], id->valuestring);
    }
    dev->chl_count = kept;
  }
}

bool ApplyCamList(const char* text, CameraMap& cameras) {
  JsonTree tree(text);
  // Answers false only for a text that does not parse. A tree without groups or cams still answers
  // true.
  if (!tree.root) return false;
  ReadCamGroups(tree.root, cameras);
  return true;
}

void ReadCamGroups(const cJSON* object, CameraMap& cameras) {
  // Nested groups are read depth first, before this object's own cams.
  if (const cJSON* groups = cJSON_GetObjectItem(object, "groups")) {
    const cJSON* group = nullptr;
    cJSON_ArrayForEach(group, groups) ReadCamGroups(group, cameras);
  }
  if (const cJSON* cams = cJSON_GetObjectItem(object, "cams")) ReadCamEntry(cams, cameras);
}

void ReadCamEntry(const cJSON* cams, CameraMap& cameras) {
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cams) {
    const std::string id = ReadText(entry, "id", kKeyBound);
    std::shared_ptr<PlayTask> cam = FindOrAddCamera(cameras, id);
    ReadInt(entry, "sn", cam->sn);
    ReadInt(entry, "shared", cam->shared);
    ReadInt(entry, "type", cam->type);
    ReadInt(entry, "chlid", cam->chlid);
    ReadInt(entry, "onvif_port", cam->onvif_port);
    ReadInt(entry, "state", cam->state);
    ReadInt(entry, "ptz", cam->ptz);
    std::lock_guard<std::mutex> lock(cam->text_mu);
    // The id is stored again under the lock, even for a camera the factory has just created with
    // it.
    StoreText(cam->id, id);
    ReadInto(cam->name, entry, "name", kCamNameBound);
    ReadInto(cam->devid, entry, "devid", kKeyBound);
    ReadInto(cam->dev_user, entry, "dev_user", kCamCredentialBound);
    ReadInto(cam->dev_pass, entry, "dev_pass", kCamCredentialBound);
    ReadInto(cam->pic_sn, entry, "pic_sn", kKeyBound);
  }
}

std::string ApplyDevInfo(const char* text, DeviceMap& devices, CameraMap& cameras,
                         const std::function<void(DevInfoP2P&)>& open_login) {
  JsonTree tree(text);
  if (!tree.root) return {};
  const std::string key = ReadText(tree.root, "dev_id", kKeyBound);
  std::atomic<int32_t> status{0};
  ReadInt(tree.root, "status", status);
  std::shared_ptr<DevInfoP2P> dev = FindOrAddDevice(devices, key);
  // The device is marked known regardless of the reply's status. That status is applied to each
  // channel's camera instead.
  dev->state = kDevKnown;
  open_login(*dev);

  std::string user, password, name;
  {
    std::lock_guard<std::mutex> lock(dev->text_mu);
    const std::string reply_name = ReadText(tree.root, "name", kKeyBound);
    const std::string stored = TextOf(dev->name);
    // For example, with nothing stored and no name in the reply, the key becomes the name. If the
    // stored name equals the key and the reply says "Lobby", it becomes "Lobby". A stored "Front"
    // is kept.
    if (reply_name.empty() && stored.empty())
      StoreText(dev->name, key);
    else if (!reply_name.empty() && (stored.empty() || stored == key))
      StoreText(dev->name, reply_name);
    ReadInto(dev->vendor, tree.root, "vendor", kKeyBound);
    ReadInto(dev->model, tree.root, "model", kKeyBound);
    // User, password and name are copied while the lock is held, so the channel loop below can use
    // them without locking the device again.
    user = TextOf(dev->user);
    password = TextOf(dev->password);
    name = TextOf(dev->name);
  }
  ReadInt(tree.root, "dev_port", dev->dev_port);
  ReadInt(tree.root, "dev_http_port", dev->web_port);

  std::string out;
  ObjectWriter reply(out);
  reply.Text("dev_id", key).Text("name", name);
  const cJSON* channels = cJSON_GetObjectItem(tree.root, "channels");
  if (channels) {
    const int size = cJSON_GetArraySize(channels);
    const int count = size < kMaxChannels ? size : kMaxChannels;
    dev->chl_count = count;
    std::string camlist = "[";
    for (int i = 0; i < count; ++i) {
      const cJSON* channel = cJSON_GetArrayItem(channels, i);
      if (!channel) continue;
      const std::string uid = ReadText(channel, "uid", kKeyBound);
      std::shared_ptr<PlayTask> cam = FindOrAddCamera(cameras, uid);
      cam->state = status.load();
      {
        std::lock_guard<std::mutex> slot(cam->play.mu);
        // Stream and pane are reset only for a camera with no play thread running, so a camera
        // that is playing keeps its values.
        if (!cam->play.thread.joinable()) {
          cam->stream = -1;
          cam->pane = 0;
        }
      }
      ReadInt(channel, "ptz", cam->ptz);
      ReadInt(channel, "chlid", cam->chlid);
      std::string cam_id, cam_name;
      {
        std::lock_guard<std::mutex> lock(cam->text_mu);
        StoreText(cam->devid, key);
        StoreText(cam->dev_user, user);
        StoreText(cam->dev_pass, password);
        ReadInto(cam->name, channel, "name", kCamNameBound);
        cam_id = TextOf(cam->id);
        cam_name = TextOf(cam->name);
      }
      {
        std::lock_guard<std::mutex> lock(dev->text_mu);
        // The device records the camera's stored id, which for a newly added camera is the uid
        // from the reply.
        StoreText(dev->chl_ids[i], cam_id);
      }
      if (i > 0) camlist += ',';
      ObjectWriter(camlist)
          .Text("cam_id", uid)
          .Number("chlid", cam->chlid.load())
          .Text("name", cam_name)
          .Close();
    }
    camlist += ']';
    // "chls" and "camlist" appear only when the reply has a "channels" member. Otherwise the
    // answer holds just dev_id and name.
    reply.Number("chls", count).Raw("camlist", camlist);
  }
  reply.Close();
  return out;
}

void WriteDevEntry(const std::string& key, DevInfoP2P* device, int, ListText* out) {
  // Devices whose devinfo_result is -1 are left out of the list.
  if (!device || device->devinfo_result == -1) return;
  std::lock_guard<std::mutex> lock(device->text_mu);
  if (!ListCarries(*out, {key, TextOf(device->user), TextOf(device->password)})) return;
  std::string& s = out->text;
  // wrote_any carries across calls, so the comma goes before every entry except the first one
  // written.
  if (out->wrote_any) s += ',';
  out->wrote_any = true;
  std::string channels = "[";
  const int count = device->chl_count;
  for (int i = 0; i < count && i < kMaxChannels; ++i) {
    if (i > 0) channels += ',';
    channels += JsonQuote(TextOf(device->chl_ids[i]));
  }
  channels += ']';
  ObjectWriter(s)
      .Raw("channels", channels)
      .Text("vendor", TextOf(device->vendor))
      .Text("dev_pass", TextOf(device->password))
      .Text("dev_user", TextOf(device->user))
      .Text("name", TextOf(device->name))
      .Text("dev_id", key)
      .Number("dev_port", device->dev_port.load())
      .Number("dev_http_port", device->web_port.load())
      .Number("status_sp", device->state.load())
      .Text("model", TextOf(device->model))
      .Close();
}

void WriteCamEntry(const std::string&, PlayTask* camera, int, ListText* out) {
  if (!camera) return;
  std::lock_guard<std::mutex> lock(camera->text_mu);
  if (!ListCarries(*out, {TextOf(camera->devid), TextOf(camera->dev_user), TextOf(camera->dev_pass)}))
    return;
  std::string& s = out->text;
  if (out->wrote_any) s += ',';
  out->wrote_any = true;
  ObjectWriter(s)
      .Text("dev_pass", TextOf(camera->dev_pass))
      .Text("dev_user", TextOf(camera->dev_user))
      .Text("devid", TextOf(camera->devid))
      .Text("id", TextOf(camera->id))
      .Text("name", TextOf(camera->name))
      .Number("ptz", camera->ptz.load())
      .Raw("shared", camera->shared != 0 ? "true" : "false")
      .Number("state", camera->state.load())
      .Number("chlid", camera->chlid.load())
      .Number("type", camera->type.load())
      .Close();
}

std::string DevListText(const DeviceMap& devices, size_t secret_max) {
  ListText out;
  out.secret_max = secret_max;
  // The space after '[' means an empty map yields {"devs":[ ]}, which is still valid JSON.
  out.text = "{\"devs\":[ ";
  devices.ForEachIndexed(
      [&out](const std::string& key, DevInfoP2P* d, int i) { WriteDevEntry(key, d, i, &out); });
  out.text += "]}";
  return out.text;
}

std::string CamListText(const CameraMap& cameras, size_t secret_max) {
  ListText out;
  out.secret_max = secret_max;
  // Same shape as the device list: the entries that pass ListCarries, inside {"cams":[ ... ]}.
  out.text = "{\"cams\":[ ";
  cameras.ForEachIndexed(
      [&out](const std::string& key, PlayTask* c, int i) { WriteCamEntry(key, c, i, &out); });
  out.text += "]}";
  return out.text;
}

}  // namespace npzr
