#include "foundation/product/journal/SavedEntriesCodec.h"

#include <cstdint>
#include <cstring>

namespace InstallUtils {
namespace {

constexpr char kMagic[] = "OSE2";
constexpr int kMaxKeyDepth = 32;  // deeper than any key of ours; bounds a crafted file's recursion
constexpr uint8_t kRootMachine = 0;
constexpr uint8_t kRootUser = 1;

class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void Bytes(const std::string& bytes) {
    U32(static_cast<uint32_t>(bytes.size()));
    out_ += bytes;
  }
  void Text(const std::wstring& text) {
    U32(static_cast<uint32_t>(text.size()));
    for (wchar_t c : text) {
      out_.push_back(static_cast<char>(c & 0xFF));
      out_.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U8(uint8_t* v) {
    if (in_.size() < 1) return false;
    *v = static_cast<uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool U32(uint32_t* v) {
    if (in_.size() < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(static_cast<uint8_t>(in_[i])) << (8 * i);
    in_.remove_prefix(4);
    return true;
  }
  bool Bytes(std::string* bytes) {
    uint32_t size = 0;
    if (!U32(&size) || in_.size() < size) return false;
    bytes->assign(in_.data(), size);
    in_.remove_prefix(size);
    return true;
  }
  bool Text(std::wstring* text) {
    uint32_t chars = 0;
    if (!U32(&chars) || in_.size() / 2 < chars) return false;
    text->resize(chars);
    for (uint32_t i = 0; i < chars; ++i)
      (*text)[i] = static_cast<wchar_t>(static_cast<uint8_t>(in_[2 * i]) |
                                        (static_cast<uint8_t>(in_[2 * i + 1]) << 8));
    in_.remove_prefix(2 * static_cast<size_t>(chars));
    return true;
  }
  bool Flag(bool* flag) {
    uint8_t v = 0;
    if (!U8(&v) || v > 1) return false;
    *flag = v == 1;
    return true;
  }
  // A count of items that each take at least <minSize> bytes: a count the rest cannot hold is
  // refused before anything is reserved for it.
  bool Count(uint32_t* count, size_t minSize) { return U32(count) && *count <= in_.size() / minSize; }
  bool AtEnd() const { return in_.empty(); }

 private:
  std::string_view in_;
};

void PutFile(Writer& w, const SavedFile& file) {
  w.Text(file.path);
  w.U8(file.existed ? 1 : 0);
  w.U32(file.attributes);
  w.Bytes(file.bytes);
}

bool GetFile(Reader& r, SavedFile* file) {
  return r.Text(&file->path) && r.Flag(&file->existed) && r.U32(reinterpret_cast<uint32_t*>(&file->attributes)) &&
         r.Bytes(&file->bytes);
}

void PutKey(Writer& w, const SavedKey& key) {
  w.Text(key.name);
  w.U8(key.existed ? 1 : 0);
  w.U32(static_cast<uint32_t>(key.values.size()));
  for (const SavedKey::Value& value : key.values) {
    w.Text(value.name);
    w.U32(value.type);
    w.Bytes(value.data);
  }
  w.Bytes(key.access);
  w.U32(static_cast<uint32_t>(key.subKeys.size()));
  for (const SavedKey& sub : key.subKeys) PutKey(w, sub);
}

bool GetKey(Reader& r, SavedKey* key, int depth) {
  if (depth > kMaxKeyDepth) return false;
  uint32_t values = 0;
  if (!r.Text(&key->name) || !r.Flag(&key->existed) || !r.Count(&values, 12)) return false;
  key->values.resize(values);
  for (SavedKey::Value& value : key->values) {
    if (!r.Text(&value.name) || !r.U32(reinterpret_cast<uint32_t*>(&value.type)) || !r.Bytes(&value.data))
      return false;
  }
  uint32_t subKeys = 0;
  if (!r.Bytes(&key->access) || !r.Count(&subKeys, 17)) return false;
  key->subKeys.resize(subKeys);
  for (SavedKey& sub : key->subKeys) {
    if (!GetKey(r, &sub, depth + 1)) return false;
  }
  return true;
}

}  // namespace

std::string EncodeSavedEntries(const SavedInstallEntries& saved) {
  Writer w;
  for (const char* c = kMagic; *c; ++c) w.U8(static_cast<uint8_t>(*c));
  w.U32(static_cast<uint32_t>(saved.files.size()));
  for (const SavedFile& file : saved.files) PutFile(w, file);
  w.U32(static_cast<uint32_t>(saved.folders.size()));
  for (const SavedFolder& folder : saved.folders) {
    w.Text(folder.path);
    w.U8(folder.existed ? 1 : 0);
    w.U32(static_cast<uint32_t>(folder.files.size()));
    for (const SavedFile& file : folder.files) PutFile(w, file);
  }
  w.U32(static_cast<uint32_t>(saved.keys.size()));
  for (const auto& [root, key] : saved.keys) {
    w.U8(root == HKEY_LOCAL_MACHINE ? kRootMachine : kRootUser);
    PutKey(w, key);
  }
  w.U32(static_cast<uint32_t>(saved.values.size()));
  for (const auto& [root, value] : saved.values) {
    w.U8(root == HKEY_LOCAL_MACHINE ? kRootMachine : kRootUser);
    w.Text(value.key);
    w.Text(value.name);
    w.U8(value.existed ? 1 : 0);
    w.U32(value.type);
    w.Bytes(value.data);
  }
  return w.Take();
}

bool DecodeSavedEntries(std::string_view bytes, SavedInstallEntries* saved) {
  const size_t magicSize = std::strlen(kMagic);
  if (bytes.size() < magicSize || bytes.substr(0, magicSize) != kMagic) return false;
  Reader r(bytes.substr(magicSize));
  SavedInstallEntries read;
  uint32_t count = 0;
  if (!r.Count(&count, 13)) return false;
  read.files.resize(count);
  for (SavedFile& file : read.files) {
    if (!GetFile(r, &file)) return false;
  }
  if (!r.Count(&count, 9)) return false;
  read.folders.resize(count);
  for (SavedFolder& folder : read.folders) {
    uint32_t files = 0;
    if (!r.Text(&folder.path) || !r.Flag(&folder.existed) || !r.Count(&files, 13)) return false;
    folder.files.resize(files);
    for (SavedFile& file : folder.files) {
      if (!GetFile(r, &file)) return false;
    }
  }
  if (!r.Count(&count, 14)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t root = 0;
    SavedKey key;
    if (!r.U8(&root) || root > kRootUser || !GetKey(r, &key, 0)) return false;
    read.keys.emplace_back(root == kRootMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, std::move(key));
  }
  if (!r.Count(&count, 18)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t root = 0;
    SavedValue value;
    if (!r.U8(&root) || root > kRootUser || !r.Text(&value.key) || !r.Text(&value.name) || !r.Flag(&value.existed) ||
        !r.U32(reinterpret_cast<uint32_t*>(&value.type)) || !r.Bytes(&value.data))
      return false;
    read.values.emplace_back(root == kRootMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, std::move(value));
  }
  if (!r.AtEnd()) return false;
  *saved = std::move(read);
  return true;
}

}  // namespace InstallUtils
