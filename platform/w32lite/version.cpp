// Version records: found in the module file's ".w32_version" ELF section.
#include "platform/w32lite/version.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/w32lite/text.h"

namespace zrw32 {
namespace {
// Upper bound in bytes on the section read from disk; a larger section counts as no record.
constexpr size_t kMaxRecord = 16384;
// Written first in each block BuildBlock makes; VerQueryValueW refuses buffers that do not start
// with it.
constexpr DWORD kBlockMagic = 0x56575233;  // tags our version blocks

// True only when all n bytes were read; a short file leaves the answer false.
bool ReadAt(std::ifstream& f, uint64_t offset, void* out, size_t n) {
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<size_t>(f.gcount()) == n;
}

bool SectionText(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  Elf64_Ehdr eh;
  // Only 64-bit ELF files pass; these checks bound the section count and the string table index
  // before they size and index the vectors below.
  if (!f || !ReadAt(f, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
      eh.e_shnum == 0 || eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum)
    return false;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  if (!ReadAt(f, eh.e_shoff, sh.data(), sh.size() * sizeof(Elf64_Shdr))) return false;
  const Elf64_Shdr& names = sh[eh.e_shstrndx];
  if (names.sh_size > 1 << 20) return false;
  std::string strtab(names.sh_size, '\0');
  if (!ReadAt(f, names.sh_offset, strtab.data(), strtab.size())) return false;
  for (const Elf64_Shdr& s : sh) {
    // The bound test keeps sh_name inside the table, and c_str() supplies a final NUL, so strcmp
    // stops even when the table does not end in one.
    if (s.sh_name >= strtab.size() || std::strcmp(strtab.c_str() + s.sh_name, ".w32_version"))
      continue;
    // The first section with the name decides: an empty, oversized or file-less section fails
    // instead of the search going on.
    if (s.sh_size == 0 || s.sh_size > kMaxRecord || s.sh_type == SHT_NOBITS) return false;
    out->assign(s.sh_size, '\0');
    if (!ReadAt(f, s.sh_offset, out->data(), out->size())) return false;
    // The record is a char array stored with its NUL, so the text ends at the first NUL.
    out->resize(strnlen(out->data(), out->size()));
    return true;
  }
  return false;
}

// "a, b, c, d" into the two words of a fixed version.
void ParseVersion(const std::string& text, DWORD* ms, DWORD* ls) {
  unsigned v[4] = {0, 0, 0, 0};
  // sscanf stops at the first part it cannot read and the rest stay 0; the spaces in the format
  // match any whitespace, including none. "1, 2, 3, 4" gives ms 0x00010002 and ls 0x00030004, each
  // part keeping its low 16 bits.
  std::sscanf(text.c_str(), "%u , %u , %u , %u", &v[0], &v[1], &v[2], &v[3]);
  *ms = ((v[0] & 0xFFFF) << 16) | (v[1] & 0xFFFF);
  *ls = ((v[2] & 0xFFFF) << 16) | (v[3] & 0xFFFF);
}

std::string PathOf(const WCHAR* path) { return path ? ToNarrow(std::u16string(path)) : ""; }

// The block: magic, fixed part, translation, then "key\0value\0" pairs in UTF-16, "\0".
std::vector<uint8_t> BuildBlock(const std::map<std::string, std::string>& rec) {
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = 0xFEEF04BD;
  fixed.dwStrucVersion = 0x00010000;
  auto get = [&](const char* k) {
    auto it = rec.find(k);
    return it == rec.end() ? std::string() : it->second;
  };
  ParseVersion(get("FileVersion"), &fixed.dwFileVersionMS, &fixed.dwFileVersionLS);
  ParseVersion(get("ProductVersion"), &fixed.dwProductVersionMS, &fixed.dwProductVersionLS);
  unsigned lang = 0x0409, cp = 1252;
  // A missing or unreadable Translation keeps 0x0409 and 1252; "0409,1252" reads the language as
  // hex and the code page as decimal.
  std::sscanf(get("Translation").c_str(), "%x,%u", &lang, &cp);
  const WORD translation[2] = {static_cast<WORD>(lang), static_cast<WORD>(cp)};
  std::u16string strings;
  // Pairs come in the map's key order. No key is empty because ReadVersionRecord skips lines
  // beginning with '=', so the extra NUL after them, read as an empty key, is what ends the list
  // for VerQueryValueW.
  for (const auto& [k, v] : rec) strings += ToWide(k) + u'\0' + ToWide(v) + u'\0';
  strings += u'\0';
  // Layout with no padding: 4 bytes of magic, the fixed part, two WORDs of translation, then the
  // strings; VerQueryValueW finds each part at these same offsets.
  std::vector<uint8_t> block(sizeof(DWORD) + sizeof fixed + sizeof translation +
                             strings.size() * sizeof(WCHAR));
  uint8_t* p = block.data();
  std::memcpy(p, &kBlockMagic, sizeof(DWORD));
  std::memcpy(p + sizeof(DWORD), &fixed, sizeof fixed);
  std::memcpy(p + sizeof(DWORD) + sizeof fixed, translation, sizeof translation);
  std::memcpy(p + sizeof(DWORD) + sizeof fixed + sizeof translation, strings.data(),
              strings.size() * sizeof(WCHAR));
  return block;
}

std::vector<uint8_t> BlockOf(const WCHAR* path) {
  std::map<std::string, std::string> rec;
  // No record gives an empty block, which GetFileVersionInfoSizeW reports as size 0. Each call
  // reads the file again.
  if (!ReadVersionRecord(PathOf(path), &rec)) return {};
  return BuildBlock(rec);
}
}  // namespace

bool ReadVersionRecord(const std::string& path, std::map<std::string, std::string>* out) {
  std::string text;
  if (!out || path.empty() || !SectionText(path, &text)) return false;
  out->clear();
  size_t start = 0;
  while (start < text.size()) {
    // Lines split on '\n' only, and a value keeps any '\r' or spaces. "A=B=C" sets key A to "B=C";
    // lines without '=' or beginning with it are skipped, and a repeated key keeps its last value.
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0) (*out)[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return true;
}

}  // namespace zrw32

using namespace zrw32;

DWORD GetModuleFileNameW(HMODULE module, WCHAR* out, DWORD size) {
  if (!out || size == 0) return 0;
  std::string path;
  if (!module) {
    char buf[PATH_MAX];
    // readlink does not terminate the buffer; the count it answers sets the string's length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return 0;
    path.assign(buf, static_cast<size_t>(n));
  } else {
    Dl_info info;
    if (!dladdr(module, &info) || !info.dli_fname) return 0;
    // realpath resolves the name dladdr gives; when it fails, that name is used as given.
    char* real = realpath(info.dli_fname, nullptr);
    path = real ? real : info.dli_fname;
    std::free(real);
  }
  const std::u16string w = ToWide(path);
  // Win32 truncates and terminates when the buffer is short.
  const size_t n = std::min<size_t>(w.size(), size - 1);
  // Example: size 4 and a 10-unit path copy 3 units plus the NUL and answer 3.
  std::memcpy(out, w.data(), n * sizeof(WCHAR));
  out[n] = 0;
  return static_cast<DWORD>(n);
}

BOOL PathFileExistsW(const WCHAR* path) {
  struct stat st;
  const std::string p = PathOf(path);
  return !p.empty() && stat(p.c_str(), &st) == 0 ? TRUE : FALSE;
}

DWORD GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle) {
  if (handle) *handle = 0;
  return static_cast<DWORD>(BlockOf(path).size());
}

BOOL GetFileVersionInfoW(const WCHAR* path, DWORD, DWORD size, void* data) {
  const std::vector<uint8_t> block = BlockOf(path);
  // size must be at least what GetFileVersionInfoSizeW answered, since the file is read again here
  // and the block rebuilt.
  if (block.empty() || !data || size < block.size()) return FALSE;
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueW(const void* block, const WCHAR* sub_block, void** out, UINT* len) {
  if (!block || !sub_block || !out) return FALSE;
  const auto* p = static_cast<const uint8_t*>(block);
  DWORD magic;
  std::memcpy(&magic, p, sizeof magic);
  if (magic != kBlockMagic) return FALSE;
  // Pointers handed back point into the caller's block and stay valid only as long as it does.
  const uint8_t* fixed = p + sizeof(DWORD);
  const uint8_t* translation = fixed + sizeof(VS_FIXEDFILEINFO);
  const auto* strings = reinterpret_cast<const WCHAR*>(translation + 2 * sizeof(WORD));
  const std::string sub = ToNarrow(std::u16string(sub_block));
  if (sub == "\\") {
    *out = const_cast<uint8_t*>(fixed);
    if (len) *len = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (sub == "\\VarFileInfo\\Translation") {
    *out = const_cast<uint8_t*>(translation);
    if (len) *len = 2 * sizeof(WORD);
    return TRUE;
  }
  const std::string prefix = "\\StringFileInfo\\";
  // The part between the prefix and the next backslash is not compared, so any translation name
  // finds the same strings; "\StringFileInfo\040904e4\FileVersion" looks up "FileVersion".
  if (sub.compare(0, prefix.size(), prefix) != 0) return FALSE;
  const size_t slash = sub.find('\\', prefix.size());
  if (slash == std::string::npos) return FALSE;
  const std::u16string key = ToWide(sub.substr(slash + 1));
  // Walks key, NUL, value, NUL until the empty key that ends the list; len counts the value's
  // units plus its NUL.
  for (const WCHAR* s = strings; *s;) {
    const size_t klen = WideLength(s);
    const WCHAR* value = s + klen + 1;
    const size_t vlen = WideLength(value);
    if (key == std::u16string(s, klen)) {
      *out = const_cast<WCHAR*>(value);
      if (len) *len = static_cast<UINT>(vlen + 1);
      return TRUE;
    }
    s = value + vlen + 1;
  }
  return FALSE;
}
