/*
 * Turns an optional JSON body into the bytes and headers of one request. The body is dumped to
 * text, gzipped if the compressor succeeds, and then encrypted under a key derived from fresh
 * random bytes and the shared key string. The header list follows each stage: the envelope
 * replaces the content headers that the compression stage set. An absent body leaves early with no
 * bytes and no envelope, and a failed random source or cipher yields none.
 */
#include "telemetry/upload/RequestEnvelope.h"

#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <string_view>

#ifndef ORVIK_TELEMETRY_KEY_STRING
#error "ORVIK_TELEMETRY_KEY_STRING (the envelope's key string, a build setting) is not defined"
#endif

extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);  // RtlGenRandom

namespace telemetry {

namespace {

constexpr std::string_view kKeySetting = ORVIK_TELEMETRY_KEY_STRING;
// MaskedKey indexes exactly 64 characters of the setting, so any other length has to stop the
// build.
static_assert(kKeySetting.size() == 64, "the envelope key string has 64 characters");

// The key string is kept as two tables whose XOR gives it, so the binary holds no copy of it.
constexpr std::array<uint8_t, 64> kKeyMask = {
    0x3a, 0x91, 0x5c, 0xe7, 0x08, 0xb4, 0x6f, 0x23, 0xd2, 0x7e, 0x41, 0x9b, 0xc5, 0x16, 0xf8, 0x0d,
    0x64, 0xa9, 0x37, 0xde, 0x52, 0x8c, 0x1b, 0xf0, 0x49, 0xb6, 0x2d, 0x73, 0xe1, 0x05, 0x9a, 0x4f,
    0xc8, 0x13, 0x7a, 0xe5, 0x26, 0x9d, 0x50, 0xbb, 0x04, 0x6e, 0xf3, 0x38, 0xa7, 0x5d, 0x82, 0x1f,
    0xd9, 0x44, 0xaf, 0x61, 0x0c, 0xb8, 0x75, 0xea, 0x2b, 0x97, 0x58, 0xc3, 0x1e, 0x86, 0x69, 0xf4};

// Since c ^ m ^ m == c, envelope_key_string gets each character back by XORing the same index of
// both tables again. The constexpr result below makes this run at compile time.
constexpr std::array<uint8_t, 64> MaskedKey() {
  std::array<uint8_t, 64> masked = {};
  for (size_t i = 0; i < masked.size(); ++i) masked[i] = static_cast<uint8_t>(kKeySetting[i]) ^ kKeyMask[i];
  return masked;
}
constexpr std::array<uint8_t, 64> kMaskedKey = MaskedKey();

// The key is held by reference; envelope_key_string never frees its string, so the reference stays
// valid for the life of the process.
struct EnvelopeParams {
  std::array<uint8_t, 6> tag;
  const std::string& key;
};

const EnvelopeParams& envelope_params() {
  static const EnvelopeParams& params = *new EnvelopeParams{kEnvelopeFormatTag, envelope_key_string()};
  return params;
}

// BCryptGenRandom reports success as 0, while the fallback reports it as a non-zero BOOLEAN, hence
// the opposite tests. False means that neither source filled the buffer.
bool RandomBytes(uint8_t* buffer, ULONG size) {
  if (BCryptGenRandom(nullptr, buffer, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0) return true;
  return SystemFunction036(buffer, size) != FALSE;
}

// One gzip member with default compression: no name, comment or extra field, the current time,
// XFL 0 and OS 3. None when any stage of the compressor fails.
std::optional<Bytes> Gzip(const std::string& text) {
  z_stream stream = {};
  // 15 is the largest window, 32 KiB; adding 16 asks zlib for a gzip wrapper instead of its own,
  // and deflateSetHeader fails on a stream without it.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // zlib keeps a pointer to this struct until deflate writes the header, so it must outlive that
  // call. The zeroed pointers are what leave out the name, comment and extra field.
  gz_header header = {};
  const time_t now = time(nullptr);
  header.time = now > 0 ? static_cast<uLong>(now) : 0;
  header.os = 3;
  std::optional<Bytes> result;
  if (deflateSetHeader(&stream, &header) == Z_OK) {
    // Taken after the header is set, so the bound covers it. With the whole output fitting, a
    // single deflate call is enough.
    Bytes out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Only Z_STREAM_END means that all input and the gzip trailer were written; Z_OK here would
    // mean the output ran out of room.
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
      out.resize(stream.total_out);
      result = std::move(out);
    }
  }
  // Reached on success and failure alike once deflateInit2 succeeded, since the stream owns
  // memory.
  deflateEnd(&stream);
  return result;
}

// The size tests matter because an empty vector may have a null data pointer, which memcpy must
// not be given even for zero bytes.
Bytes Concat(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  Bytes joined(aSize + bSize);
  if (aSize) memcpy(joined.data(), a, aSize);
  if (bSize) memcpy(joined.data() + aSize, b, bSize);
  return joined;
}

}  // namespace

const std::string& envelope_key_string() {
  static const std::string& key = *new std::string([] {
    std::string text(64, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(kMaskedKey[i] ^ kKeyMask[i]);
    return text;
  }());
  return key;
}

std::optional<EncodedBody> encode_body(const std::optional<nlohmann::json>& body) {
  EncodedBody encoded;
  // Compact, members in key order; broken UTF-8 in a value is replaced rather than thrown on.
  const std::string text =
      body ? body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : std::string();
  // Only an absent body gives empty text: a JSON null dumps as "null" and an empty object as "{}",
  // and both go on to be enveloped.
  if (text.empty()) {
    encoded.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
    return encoded;
  }
  if (std::optional<Bytes> packed = Gzip(text)) {
    encoded.bytes = std::move(*packed);
    encoded.headers.push_back({"log-encode-type", "gzip"});
    encoded.headers.push_back({"Content-Encoding", "gzip"});
    encoded.headers.push_back({"Content-Type", "application/octet-stream;qv-data=b"});
  } else {
    encoded.bytes.assign(text.begin(), text.end());
    encoded.headers.push_back({"Content-Type", "application/json;charset=utf-8"});
  }

  const EnvelopeParams& params = envelope_params();
  uint8_t random[32];
  if (!RandomBytes(random, sizeof(random))) return std::nullopt;
  // The random bytes are hashed to d, and k is the hash of d followed by the key string, 64 + 64
  // bytes. The first 32 bytes of k supply the cipher's key and IV, 16 each; the other 32 are not
  // used. Fresh random bytes thus give each request its own pair.
  const Sha512Digest d = sha512(random, sizeof(random));
  const Sha512Digest k = sha512(Concat(d.data(), d.size(), reinterpret_cast<const uint8_t*>(params.key.data()),
                                       params.key.size()));
  // The digest covers the bytes as they stand now, gzipped or plain, and goes in front of them
  // inside the encrypted part.
  const Sha512Digest bodyDigest = sha512(encoded.bytes);
  const std::optional<Bytes> cipher =
      aes128_cbc_encrypt(k.data(), k.data() + 16,
                         Concat(bodyDigest.data(), bodyDigest.size(), encoded.bytes.data(), encoded.bytes.size()));
  if (!cipher) return std::nullopt;

  // Bytes 0-5 are the tag, 6-37 the random bytes and 38 onward the ciphertext. The random bytes
  // travel unencrypted because the receiver needs them to derive k.
  encoded.bytes = Concat(params.tag.data(), params.tag.size(), random, sizeof(random));
  encoded.bytes.insert(encoded.bytes.end(), cipher->begin(), cipher->end());
  // The content headers described the inner bytes and no longer fit. log-encode-type stays when it
  // was set, and still tells that the inner body is gzip.
  std::erase_if(encoded.headers, [](const BodyHeader& h) { return h.name == "Content-Type" || h.name == "Content-Encoding"; });
  // No value means removal: post_request erases a Content-Encoding that came from the custom
  // headers.
  encoded.headers.push_back({"Content-Encoding", std::nullopt});
  encoded.headers.push_back({"Content-Type", "application/octet-stream;qv-data=a"});
  return encoded;
}

}  // namespace telemetry
