#include "foundation/product/journal/SavedEntriesCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/product/journal/JournalLimits.h"

namespace ProjUtils {
namespace {

// The form's name; another "OSE" form is a newer writer's.
constexpr char kMagic[] = "OSE3";
constexpr char kFormFamily[] = "OSE";

// Refuses (Failed) whatever the reader would: a length that does not fit its field, or a copy
// above the reader's cap.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  // A count or length, which the reader takes as 32 bits.
  void Size(size_t v) {
    if (v > UINT32_MAX) failed_ = true;
    U32(static_cast<uint32_t>(v));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void Bytes(const std::string& bytes) {
    Size(bytes.size());
    if (!Room(bytes.size())) return;
    out_ += bytes;
  }
  void Text(const std::wstring& text) {
    Size(text.size());
    if (!Room(2 * text.size())) return;
    for (wchar_t c : text) {
      out_.push_back(static_cast<char>(c & 0xFF));
      out_.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
  }
  void Fail() { failed_ = true; }
  // An entry that was too large to be read whole.
  void FailTooLarge() { failed_ = tooLarge_ = true; }
  bool Failed() const { return failed_ || TooLarge(); }
  bool TooLarge() const { return tooLarge_ || out_.size() > ProjUtils::kSavedCopyMaxBytes; }
  std::string Take() { return std::move(out_); }

 private:
  // Stops before a piece that would take the copy past the cap.
  bool Room(size_t more) {
    if (more > ProjUtils::kSavedCopyMaxBytes - std::min(out_.size(), ProjUtils::kSavedCopyMaxBytes))
      failed_ = tooLarge_ = true;
    return !failed_;
  }
  std::string out_;
  bool failed_ = false;
  bool tooLarge_ = false;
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
  if (file.tooLarge) return w.FailTooLarge();
  w.Text(file.path);
  w.U8(file.existed ? 1 : 0);
  w.U32(file.attributes);
  w.Bytes(file.bytes);
}

bool GetFile(Reader& r, SavedFile* file) {
  return r.Text(&file->path) && r.Flag(&file->existed) && r.U32(reinterpret_cast<uint32_t*>(&file->attributes)) &&
         r.Bytes(&file->bytes);
}

// Each list is a count and then its items, appended one by one as they are read: a count only
// bounds the loop, so memory follows the bytes that are there.
template <typename Item, typename GetItem>
bool GetList(Reader& r, size_t minSize, std::vector<Item>* items, GetItem getItem) {
  uint32_t count = 0;
  if (!r.Count(&count, minSize)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Item item;
    if (!getItem(&item)) return false;
    items->push_back(std::move(item));
  }
  return true;
}

// A key without its sub keys: its role reference or name, and its values.
void PutKeyItself(Writer& w, const SavedKey& key) {
  w.Text(key.name);
  w.U8(key.existed ? 1 : 0);
  w.Size(key.values.size());
  for (const SavedKey::Value& value : key.values) {
    w.Text(value.name);
    w.U32(value.type);
    w.Bytes(value.data);
  }
  w.Size(key.subKeys.size());
}

// The sub keys follow their key depth first. Both directions walk the tree with a stack of their
// own, and both stop past kMaxSavedKeyDepth levels (where a saved key holds none), so neither a
// deep key nor a crafted file reaches the thread's stack.
void PutKey(Writer& w, const SavedKey& root) {
  if (root.tooLarge) return w.FailTooLarge();
  PutKeyItself(w, root);
  struct Level {
    const SavedKey* key;
    size_t next;
  };
  std::vector<Level> path{{&root, 0}};
  while (!path.empty() && !w.Failed()) {
    Level& top = path.back();
    if (top.next == top.key->subKeys.size()) {
      path.pop_back();
      continue;
    }
    const SavedKey& sub = top.key->subKeys[top.next++];
    if (path.size() > static_cast<size_t>(kMaxSavedKeyDepth)) return w.Fail();
    PutKeyItself(w, sub);
    path.push_back({&sub, 0});
  }
}

// Reads a key itself; <subKeys> gets the count of its sub keys that follow.
bool GetKeyItself(Reader& r, SavedKey* key, uint32_t* subKeys) {
  return r.Text(&key->name) && r.Flag(&key->existed) &&
         GetList(r, 12, &key->values,
                 [&r](SavedKey::Value* value) {
                   return r.Text(&value->name) && r.U32(reinterpret_cast<uint32_t*>(&value->type)) &&
                          r.Bytes(&value->data);
                 }) &&
         r.Count(subKeys, 13);
}

bool GetKey(Reader& r, SavedKey* root) {
  struct Level {
    SavedKey* key;  // stays in place: only the top's sub keys grow, and none of them is on the path
    uint32_t left;
  };
  std::vector<Level> path(1, {root, 0});
  if (!GetKeyItself(r, root, &path.back().left)) return false;
  while (!path.empty()) {
    Level& top = path.back();
    if (top.left == 0) {
      path.pop_back();
      continue;
    }
    --top.left;
    if (path.size() > static_cast<size_t>(kMaxSavedKeyDepth)) return false;
    SavedKey& sub = top.key->subKeys.emplace_back();
    uint32_t subKeys = 0;
    if (!GetKeyItself(r, &sub, &subKeys)) return false;
    path.push_back({&sub, subKeys});
  }
  return true;
}

}  // namespace

bool EncodeSavedEntries(const SavedInstallEntries& saved, std::string* bytes) {
  Writer w;
  for (const char* c = kMagic; *c; ++c) w.U8(static_cast<uint8_t>(*c));
  w.Size(saved.files.size());
  for (const SavedFile& file : saved.files) PutFile(w, file);
  w.Size(saved.folders.size());
  for (const SavedFolder& folder : saved.folders) {
    if (folder.tooLarge) w.FailTooLarge();
    w.Text(folder.path);
    w.U8(folder.existed ? 1 : 0);
    w.Size(folder.files.size());
    for (const SavedFile& file : folder.files) PutFile(w, file);
  }
  w.Size(saved.keys.size());
  for (const auto& [root, key] : saved.keys) PutKey(w, key);
  w.Size(saved.values.size());
  for (const auto& [root, value] : saved.values) {
    w.Text(value.key);
    w.Text(value.name);
    w.U8(value.existed ? 1 : 0);
    w.U32(value.type);
    w.Bytes(value.data);
  }
  if (w.Failed()) {
    SetLastError(w.TooLarge() ? ERROR_FILE_TOO_LARGE : ERROR_INVALID_DATA);
    return false;
  }
  *bytes = w.Take();
  return true;
}

SavedCopyForm DecodeSavedEntries(std::string_view bytes, SavedInstallEntries* saved) {
  const size_t magicSize = std::strlen(kMagic);
  if (bytes.size() > ProjUtils::kSavedCopyMaxBytes || bytes.size() < magicSize) return SavedCopyForm::kDamaged;
  if (bytes.substr(0, magicSize) != kMagic)
    return bytes.substr(0, std::strlen(kFormFamily)) == kFormFamily ? SavedCopyForm::kOther : SavedCopyForm::kDamaged;
  Reader r(bytes.substr(magicSize));
  SavedInstallEntries read;
  const bool whole =
      GetList(r, 13, &read.files, [&r](SavedFile* file) { return GetFile(r, file); }) &&
      GetList(r, 9, &read.folders,
              [&r](SavedFolder* folder) {
                return r.Text(&folder->path) && r.Flag(&folder->existed) &&
                       GetList(r, 13, &folder->files, [&r](SavedFile* file) { return GetFile(r, file); });
              }) &&
      GetList(r, 13, &read.keys, [&r](std::pair<HKEY, SavedKey>* key) { return GetKey(r, &key->second); }) &&
      GetList(r, 17, &read.values, [&r](std::pair<HKEY, SavedValue>* value) {
        SavedValue& v = value->second;
        return r.Text(&v.key) && r.Text(&v.name) && r.Flag(&v.existed) &&
               r.U32(reinterpret_cast<uint32_t*>(&v.type)) && r.Bytes(&v.data);
      });
  if (!whole || !r.AtEnd()) return SavedCopyForm::kDamaged;
  *saved = std::move(read);
  return SavedCopyForm::kWhole;
}

}  // namespace ProjUtils
