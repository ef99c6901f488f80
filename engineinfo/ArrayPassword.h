#pragma once

#include <cstddef>
#include <string>

// Stored array passwords and the plug-ins' own protected texts.
//
// A stored password comes in one of three forms: key-wrapped (at least 512
// characters, the first "3", then the hex text of the AES key wrap of the
// password under the installation's wrap key), cipher form (any other
// non-empty text, the output of KXPassword::encrypt) or empty (no
// password). The wrap key is the SHA-256 of the key text in the file that
// the "sPasswordWrapKeyFile" setting of "Platform" names; every host of an
// installation carries the same key text. There is no built-in key.
namespace ArrayPassword {

constexpr const char* kWrapKeySetting = "sPasswordWrapKeyFile";
constexpr size_t kWrappedMinLength = 512;
// The plain cipher's output area; texts that do not fit are refused.
constexpr size_t kCipherAreaSize = 2048;

bool isWrapped(const std::string& a_stored);

// Why a stored password could not be decoded.
struct Failure {
    bool cipher = false;     // true: the cipher failed with code; false: the unwrap raised message
    long code = 0;
    std::string message;
};

// Decodes a stored password of any form into a_plain (empty for an empty
// text). False with a_failure filled; a_plain is then empty. The caller
// wipes a_plain after use (wipe below).
bool decode(const std::string& a_stored, std::string& a_plain, Failure& a_failure);

// Key wrap of a_plain under the SHA-256 of a_key, or of the installation's
// wrap key text when a_key is null; the hex text, without a marker.
// Raises KxException (bad key file, empty input).
std::string wrap(const std::string& a_plain, const char* a_key);
// The reverse: the unwrapped bytes of a hex text. Raises KxException
// (not hex, another key, altered text).
std::string unWrap(const std::string& a_hex, const char* a_key);

// The plain cipher over a zeroed area of kCipherAreaSize bytes whose real
// capacity the cipher is given. False with the cipher's error in a_error.
bool cipherEncrypt(const std::string& a_plain, std::string& a_out, long& a_error);
bool cipherDecrypt(const std::string& a_stored, std::string& a_out, long& a_error);

// Overwrites a text's bytes and empties it.
void wipe(std::string& a_text);

} // namespace ArrayPassword
