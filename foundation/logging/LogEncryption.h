// The path token of a log line, encrypted with the build's public key (ORVIK_RES_LOG_PUBLIC_KEY
// in the program's own module) so that a log sent in shows no folder names. Stateless but for the
// process-wide switches of Logger.h; any thread.
#pragma once
#include <string>

// <line> with its path token (from the blank before its first "\" to the blank after its last)
// replaced by the token's encryption.
std::wstring EncryptLogPathToken(const std::wstring& line);
// <text> as UTF-8, zero-padded to whole RSA blocks, each block raised with the public key, in
// Base64; "str size:<bytes>" when encryption is off or has failed once.
std::wstring RsaEncryptBase64(const std::wstring& text);
