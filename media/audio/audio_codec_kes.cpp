/*
 * Loads the codec plug-in with dlopen from the first candidate path that opens, resolves its entry
 * points and creates a handle with KesAudioCreate. Encode and Decode forward to the plug-in with
 * that handle and the work buffer, clamping the length it reports. Unload destroys the handle and
 * closes the module; it runs at the start of each Open and in the destructor, so a new Open
 * replaces any earlier load.
 */
#include "media/audio/audio_codec_kes.h"

#include <dlfcn.h>

#include <algorithm>

#include "platform/settings/zronvif_settings.h"

namespace {

// The folder of the shared object (or program) this code is linked into.
std::string OwnFolder() {
  Dl_info info{};
  // dladdr on a function of this module gives the file of the object that contains it.
  if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  // A relative or slash-less path gives no folder, so no default candidates are made;
  // "/opt/app/lib/libmedia.so" gives "/opt/app/lib".
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return "";
  return path.substr(0, slash);
}

int ClampBytes(int32_t bytes) {
  // A negative plug-in result becomes 0 and anything over 1024 becomes 1024, so callers never read
  // past the work buffer.
  return std::clamp<int32_t>(bytes, 0, CCliAudioCodecBase::kWorkBufferBytes);
}

}  // namespace

std::vector<std::string> CCliAudioCodecKes::CandidatePaths() {
  std::vector<std::string> paths;
  std::string configured = zr_setting("AUDIO_CODEC_PLUGIN");
  if (!configured.empty()) {
    // Never a name for the loader to search for, nor a path relative to the
    // current directory.
    if (configured[0] == '/') paths.push_back(configured);
    // A configured value that is not absolute yields no paths at all rather than falling back to
    // the defaults.
    return paths;
  }
  std::string folder = OwnFolder();
  if (folder.empty()) return paths;
  paths.push_back(folder + "/Plugins/Plek/KesAudioDll.so");
  paths.push_back(folder + "/KesAudioDll.so");
  return paths;
}

CCliAudioCodecKes::~CCliAudioCodecKes() { Unload(); }

void CCliAudioCodecKes::Unload() {
  // A zero handle counts as none and is not destroyed.
  if (handle_ && destroy_) destroy_(handle_);
  handle_ = 0;
  if (module_) dlclose(module_);
  module_ = nullptr;
  create_ = nullptr;
  decode_ = nullptr;
  encode_ = nullptr;
  destroy_ = nullptr;
}

int CCliAudioCodecKes::Open(int type, int argument) {
  Unload();
  for (const std::string& path : CandidatePaths()) {
    // RTLD_NOW resolves every symbol at load, so a broken library fails here; RTLD_LOCAL keeps its
    // symbols out of the global namespace.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_) break;
  }
  if (!module_) return kNotLoaded;
  create_ = reinterpret_cast<CreateFn>(dlsym(module_, "KesAudioCreate"));
  decode_ = reinterpret_cast<DecodeFn>(dlsym(module_, "KesZrAudioDecode"));
  encode_ = reinterpret_cast<EncodeFn>(dlsym(module_, "KesZrAudioEncode"));
  destroy_ = reinterpret_cast<DestroyFn>(dlsym(module_, "KesAudioDestroy"));
  // The encoder is optional: without it, Open still succeeds and Encode reports 0 bytes.
  if (!create_ || !decode_ || !destroy_) {
    Unload();
    return kNotLoaded;
  }
  handle_ = create_();
  return handle_;
}

const uint8_t* CCliAudioCodecKes::Encode(const uint8_t* input, int input_bytes, int* output_bytes) {
  int bytes = 0;
  if (module_ && encode_) {
    bytes = ClampBytes(encode_(handle_, input, input_bytes, work_.get(), kWorkBufferBytes));
  }
  if (output_bytes) *output_bytes = bytes;
  return work_.get();
}

const uint8_t* CCliAudioCodecKes::Decode(const uint8_t* input, int input_bytes, int* output_bytes) {
  int bytes = 0;
  if (module_ && decode_) {
    bytes = ClampBytes(decode_(handle_, input, input_bytes, work_.get(), kWorkBufferBytes, 0));
  }
  if (output_bytes) *output_bytes = bytes;
  return work_.get();
}
