/*
 * Hashes data, converts it to and from hex, wraps keys with AES and seals passwords as text, with
 * OpenSSL doing the cryptography. Byte buffers travel in KxcBucket, which overwrites its bytes
 * before it lets them go. A password call reads the key file named by a setting, hashes its text
 * to a 32-byte key, runs AES-256-GCM and turns the result into hex or back. The hash, hex and key
 * wrap methods report failure by throwing KxException, while the key file reader and the password
 * methods return false with an errno value. KxcKeyWrap needs a key set on its cipher first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "EvDebug.h"
#include "KXPI_PlatformBase.h"
#include "KXPassword.h"
#include "KxException.h"
#include "Kxc.h"
#include "KxcAES.h"
#include "KxcKeyWrap.h"
#include "platform/services/KeyFile.h"

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The deleter frees the context on each way out, a throw included. OpenSSL returns null when it
// cannot allocate, so test the result before use.
CipherContext newContext() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

[[noreturn]] void raise(const char* a_function, const std::string& a_message, int a_code)
{
    throw KxException(a_function, a_message, "Crypto", 0, a_code);
}

} // namespace

// --- KxcBucket --------------------------------------------------------------

KxcBucket::KxcBucket(const void* a_data, size_t a_size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(a_data);
    // A null pointer or a size of 0 gives an empty bucket.
    if (bytes && a_size)
        m_bytes.assign(bytes, bytes + a_size);
}

KxcBucket& KxcBucket::operator=(const KxcBucket& a_other)
{
    // The old bytes are wiped first, because the assignment may move to a larger block and free
    // this one as it is. Without the self-check that wipe would empty the source too.
    if (this != &a_other) {
        wipe();
        m_bytes = a_other.m_bytes;
    }
    return *this;
}

KxcBucket::~KxcBucket() { wipe(); }

// Shrinking from 64 to 40 overwrites the 24 bytes cut off. Growing past the capacity moves to a
// new block, so pointers taken from getData before the call may no longer hold.
void KxcBucket::resize(size_t a_size)
{
    if (a_size < m_bytes.size())
        OPENSSL_cleanse(m_bytes.data() + a_size, m_bytes.size() - a_size);
    if (a_size > m_bytes.capacity()) {
        // Growing would leave a copy of the bytes in the freed block.
        std::vector<unsigned char> grown(a_size);
        if (!m_bytes.empty())
            std::memcpy(grown.data(), m_bytes.data(), m_bytes.size());
        // Wipe before the swap: afterwards the old block belongs to grown and is freed without
        // another wipe.
        wipe();
        m_bytes.swap(grown);
        return;
    }
    m_bytes.resize(a_size);
}

void KxcBucket::wipe()
{
    // Must come before clear, which sets the size to 0 and would leave nothing to cover. A plain
    // memset could be dropped by the compiler as a useless write.
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

// --- Kxc --------------------------------------------------------------------

KxcBucket Kxc::sha256(const void* a_data, size_t a_size)
{
    KxcBucket digest;
    digest.resize(32);
    unsigned int length = 0;
    static const unsigned char empty = 0;
    // With size 0 the data pointer may be null, so a dummy byte's address is passed with length 0.
    if (!EVP_Digest(a_size ? a_data : &empty, a_size, digest.getData(), &length, EVP_sha256(), nullptr) ||
        length != 32)
        raise("Kxc::sha256", "SHA-256 failed", EIO);
    return digest;
}

std::string Kxc::bin2hex(const KxcBucket& a_bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(a_bytes.getSize() * 2);
    for (size_t i = 0; i < a_bytes.getSize(); ++i) {
        // High half first: byte 0x3A becomes "3a".
        hex += digits[a_bytes.getData()[i] >> 4];
        hex += digits[a_bytes.getData()[i] & 15];
    }
    return hex;
}

namespace {

// Gives 0 to 15, or -1 for another character, so that a bad character differs from the digit 0.
int hexDigit(char a_c)
{
    if (a_c >= '0' && a_c <= '9')
        return a_c - '0';
    if (a_c >= 'a' && a_c <= 'f')
        return a_c - 'a' + 10;
    if (a_c >= 'A' && a_c <= 'F')
        return a_c - 'A' + 10;
    return -1;
}

} // namespace

KxcBucket Kxc::hex2bin(const std::string& a_hex)
{
    // Two digits make one byte. An empty text passes and gives an empty bucket.
    if (a_hex.size() % 2 != 0)
        raise("Kxc::hex2bin", "Hex text of odd length", EINVAL);
    KxcBucket bytes;
    bytes.resize(a_hex.size() / 2);
    for (size_t i = 0; i < bytes.getSize(); ++i) {
        int high = hexDigit(a_hex[2 * i]);
        int low = hexDigit(a_hex[2 * i + 1]);
        if (high < 0 || low < 0)
            raise("Kxc::hex2bin", "Not a hex text", EINVAL);
        // For "3a", high is 3 and low is 10, and 3 << 4 | 10 is 58, which is 0x3A.
        bytes.getData()[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return bytes;
}

// --- KxcAES and KxcKeyWrap ---------------------------------------------------

void KxcAES::setKey(const void* a_key, size_t a_size)
{
    // AES knows just these three key lengths, and KxcKeyWrap::run picks its cipher by them. A
    // refused key leaves the former one in place.
    if (!a_key || (a_size != 16 && a_size != 24 && a_size != 32))
        raise("KxcAES::setKey", "AES key of " + std::to_string(a_size) + " bytes", EINVAL);
    m_key = KxcBucket(a_key, a_size);
}

KxcBucket KxcKeyWrap::wrap(const KxcBucket& a_plain) const { return run(a_plain, true); }

KxcBucket KxcKeyWrap::unWrap(const KxcBucket& a_wrapped) const { return run(a_wrapped, false); }

// Serves both directions: a_wrap changes the length checks, the error texts and OpenSSL's
// direction. The padded wrap mode takes plain keys whose length is not a multiple of 8.
KxcBucket KxcKeyWrap::run(const KxcBucket& a_in, bool a_wrap) const
{
    const char* function = a_wrap ? "KxcKeyWrap::wrap" : "KxcKeyWrap::unWrap";
    const KxcBucket& key = m_cipher.getKey();
    const EVP_CIPHER* cipher = key.getSize() == 16   ? EVP_aes_128_wrap_pad()
                               : key.getSize() == 24 ? EVP_aes_192_wrap_pad()
                               : key.getSize() == 32 ? EVP_aes_256_wrap_pad()
                                                     : nullptr;
    if (!cipher)
        raise(function, "No AES key set", EINVAL);
    // Wrapped data consists of 8-byte blocks, at least two of them. A 20-byte key is padded to 24
    // bytes and wraps to 32.
    if (a_in.getSize() == 0 || (!a_wrap && (a_in.getSize() < 16 || a_in.getSize() % 8 != 0)))
        raise(function, a_wrap ? "Nothing to wrap" : "Not a wrapped key", EINVAL);
    // OpenSSL counts in int, so the size plus the 16 spare bytes must still fit.
    if (a_in.getSize() > INT32_MAX - 16)
        raise(function, "Input too large", EINVAL);

    CipherContext context = newContext();
    if (!context)
        raise(function, "Out of memory", ENOMEM);
    // OpenSSL may refuse a wrap cipher in a context without this flag, so it is set before the
    // init.
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    KxcBucket out;
    // Covers up to 7 bytes of padding and the 8-byte header; the surplus is cut off, and
    // overwritten, at the end.
    out.resize(a_in.getSize() + 16);
    int length = 0;
    int ok = EVP_CipherInit_ex(context.get(), cipher, nullptr, key.getData(), nullptr, a_wrap ? 1 : 0) &&
             EVP_CipherUpdate(context.get(), out.getData(), &length, a_in.getData(), static_cast<int>(a_in.getSize()));
    int tail = 0;
    if (ok)
        ok = EVP_CipherFinal_ex(context.get(), out.getData() + length, &tail);
    if (!ok || length <= 0)
        raise(function, a_wrap ? "Key wrap failed" : "Key unwrap failed: wrong key or damaged data", EBADMSG);
    out.resize(static_cast<size_t>(length + tail));
    return out;
}

// --- Key files ----------------------------------------------------------------

bool KxReadKeyFile(const char* a_setting, KxcBucket& a_text, long& a_error)
{
    // a_text changes only on success, when a_error is 0. Each failure sets a_error and writes a
    // log line.
    static const char* kSource = "KxReadKeyFile";
    KXPlatformInfo info;
    std::string path;
    if (!info.getString(kPlatformSection, a_setting, path) || path.empty()) {
        KxLogWrite(-1, kSource, __LINE__, 0, "No key file configured (%s)", a_setting);
        a_error = ENOKEY;
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    // The checks use the open descriptor, not the path, so the file examined is the file read even
    // if the path is replaced meanwhile. After a failed open, status holds nothing, and the first
    // test keeps it from being read.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // errno is saved before the log call and close can change it.
        a_error = fd < 0 ? errno : EINVAL;
        KxLogWrite(-1, kSource, __LINE__, 0, "Cannot read key file [%s] error [%ld]", path.c_str(), a_error);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (status.st_mode & S_IROTH) {
        ::close(fd);
        a_error = EACCES;
        KxLogWrite(-1, kSource, __LINE__, 0, "Key file [%s] is readable by others; not used", path.c_str());
        return false;
    }
    // Anyone who can write the file can choose the key texts are protected with.
    if (status.st_mode & S_IWOTH) {
        ::close(fd);
        a_error = EACCES;
        KxLogWrite(-1, kSource, __LINE__, 0, "Key file [%s] is writable by others; not used", path.c_str());
        return false;
    }
    // Every byte counts, up to a size no key file needs.
    KxcBucket text;
    text.resize(64 * 1024);
    size_t size = 0;
    ssize_t got = 0;
    while (size < text.getSize()) {
        // A read may return less than asked, so the loop runs until end of file, an error or a
        // full buffer. An interrupted read is repeated.
        got = ::read(fd, text.getData() + size, text.getSize() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<size_t>(got);
    }
    // A full buffer counts as too large even if the file ends right there, so the longest accepted
    // file has 65535 bytes.
    a_error = got < 0 ? errno : size == text.getSize() ? EFBIG : 0;
    ::close(fd);
    if (a_error) {
        KxLogWrite(-1, kSource, __LINE__, 0, "Cannot read key file [%s] error [%ld]", path.c_str(), a_error);
        return false;
    }
    // Trailing line breaks, which editors like to add, are not part of the key: "abc" with or
    // without one gives the same text. Spaces and inner line breaks stay.
    while (size > 0 && (text.getData()[size - 1] == '\n' || text.getData()[size - 1] == '\r'))
        --size;
    if (size == 0) {
        a_error = ENOKEY;
        KxLogWrite(-1, kSource, __LINE__, 0, "Key file [%s] is empty", path.c_str());
        return false;
    }
    text.resize(size);
    a_text = text;
    return true;
}

// --- KXPassword -------------------------------------------------------------

namespace {

// Cipher text: this marker, then the hex of nonce, cipher bytes and tag.
// The marker starts with a letter, so no cipher text is ever mistaken for
// the key-wrapped form of stored passwords, which starts with "3".
constexpr const char* kMarker = "G1";
// This is GCM's default nonce length, so no call is needed to set it. Changing the sizes or the
// order of the parts makes existing cipher texts unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kLongestPassword = 64 * 1024;

// Hashing turns key text of whatever length into the 32 bytes AES-256 needs. The file is read at
// each call, so a new key applies at once and texts sealed with the former one no longer open.
bool loadKey(KxcBucket& a_key, long& a_error)
{
    KxcBucket text;
    if (!KxReadKeyFile(kPasswordKeySetting, text, a_error))
        return false;
    a_key = Kxc::sha256(text.getData(), text.getSize());
    return true;
}

// Strictly less, to leave room for the terminating zero: 74 characters need a buffer of 75.
bool fits(const std::string& a_text, char* a_output, unsigned long* a_length)
{
    return a_output && a_length && a_text.size() < *a_length;
}

} // namespace

KXPassword::KXPassword(int) {}

KXPassword::~KXPassword() = default;

// On entry *a_length is the size of a_output; on success it becomes the text's length without the
// terminating zero. On failure neither is written.
bool KXPassword::encrypt(const char* a_plain, char* a_output, unsigned long* a_length)
{
    m_lastError = 0;
    if (!a_plain || !a_output || !a_length) {
        m_lastError = EINVAL;
        return false;
    }
    size_t plainSize = std::strlen(a_plain);
    if (plainSize > kLongestPassword) {
        m_lastError = E2BIG;
        return false;
    }
    KxcBucket key;
    if (!loadKey(key, m_lastError))
        return false;

    KxcBucket sealed;
    // An 8-byte password takes 12 + 8 + 16 = 36 bytes, so 72 hex digits and, with the marker, 74
    // characters. An empty one gives 58.
    sealed.resize(kNonceSize + plainSize + kTagSize);
    unsigned char* nonce = sealed.getData();
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + plainSize;
    CipherContext context = newContext();
    int length = 0, tail = 0;
    // Each text gets a new random nonce, since GCM loses its protection when one repeats under the
    // same key. The null output makes the marker additional data, authenticated but not encrypted.
    // The tag exists only after the final step.
    bool ok = context && RAND_bytes(nonce, kNonceSize) == 1 &&
              EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.getData(), nonce) &&
              EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kMarker),
                                static_cast<int>(std::strlen(kMarker))) &&
              EVP_EncryptUpdate(context.get(), body, &length, reinterpret_cast<const unsigned char*>(a_plain),
                                static_cast<int>(plainSize)) &&
              EVP_EncryptFinal_ex(context.get(), body + length, &tail) &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag);
    if (!ok) {
        m_lastError = EIO;
        return false;
    }
    std::string text = kMarker + Kxc::bin2hex(sealed);
    if (!fits(text, a_output, a_length)) {
        m_lastError = ENOBUFS;
        return false;
    }
    std::memcpy(a_output, text.c_str(), text.size() + 1);
    *a_length = text.size();
    return true;
}

bool KXPassword::decrypt(const char* a_encrypted, char* a_output, unsigned long* a_length)
{
    m_lastError = 0;
    if (!a_encrypted || !a_output || !a_length) {
        m_lastError = EINVAL;
        return false;
    }
    std::string text = a_encrypted;
    size_t markerSize = std::strlen(kMarker);
    KxcBucket sealed;
    // The int thrown here and the exception from hex2bin both end in the catch, so malformed text
    // gives EINVAL, while a failed tag check gives EBADMSG.
    try {
        if (text.compare(0, markerSize, kMarker) != 0)
            throw EINVAL;
        sealed = Kxc::hex2bin(text.substr(markerSize));
    } catch (...) {
        m_lastError = EINVAL;
        return false;
    }
    // 28 bytes is a sealed empty password. Anything shorter would make the unsigned subtraction
    // below wrap round.
    if (sealed.getSize() < kNonceSize + kTagSize) {
        m_lastError = EINVAL;
        return false;
    }
    size_t plainSize = sealed.getSize() - kNonceSize - kTagSize;
    KxcBucket key;
    if (!loadKey(key, m_lastError))
        return false;

    unsigned char* nonce = sealed.getData();
    unsigned char* body = nonce + kNonceSize;
    unsigned char* tag = body + plainSize;
    KxcBucket plain;
    // The extra byte keeps the output pointer non-null for an empty password; OpenSSL would take a
    // null output as additional data.
    plain.resize(plainSize + 1);
    CipherContext context = newContext();
    int length = 0, tail = 0;
    // The marker must go in as in encrypt, or the tag cannot match. The tag has to be set before
    // the final step, which compares it; until that succeeds, nothing is copied to a_output.
    bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.getData(), nonce) &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kMarker),
                                static_cast<int>(markerSize)) &&
              EVP_DecryptUpdate(context.get(), plain.getData(), &length, body, static_cast<int>(plainSize)) &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) &&
              EVP_DecryptFinal_ex(context.get(), plain.getData() + length, &tail) > 0;
    if (!ok) {
        m_lastError = EBADMSG;  // another key, or an altered text
        return false;
    }
    if (plainSize + 1 > *a_length) {
        m_lastError = ENOBUFS;
        return false;
    }
    std::memcpy(a_output, plain.getData(), plainSize);
    a_output[plainSize] = '\0';
    *a_length = plainSize;
    return true;
}
