/*
 * Provides random hex strings and UUIDs, a comparison of secrets and SHA-256 digests. Random bytes
 * come from libsodium, which ensure_sodium sets up first. Digests use OpenSSL in a fixed order:
 * sha256_context restarts the calling thread's context, digest_update feeds it and digest_hex ends
 * it. A library call that reports failure becomes a std::runtime_error.
 */
#include "util/crypto.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zentavo::util {

void ensure_sodium() {
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure. The result is kept, so after a failure every later call throws again.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium konnte nicht initialisiert werden");
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // sodium_memcmp takes one length for both sides, so texts of different size must be settled
    // before it.
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_hex(std::size_t byte_count) {
    ensure_sodium();
    std::vector<unsigned char> bytes(byte_count);
    randombytes_buf(bytes.data(), bytes.size());
    // sodium_bin2hex also writes a closing NUL: 16 bytes need 33 characters, and pop_back leaves
    // the 32 digits.
    std::string hex(byte_count * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

std::string uuid4() {
    ensure_sodium();
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    const std::string h(hex, 32);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

namespace {

// OpenSSL uses the processor's SHA instructions: the digest of every imported row and of every
// uploaded file. One context per thread, reused: setting one up costs more than hashing a row.
EVP_MD_CTX& sha256_context() {
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The init call also discards whatever an unfinished digest left behind. Since a thread has
    // just one context, a digest must be finished before the same thread starts the next.
    if (algorithm == nullptr || !context || EVP_DigestInit_ex2(context.get(), algorithm, nullptr) != 1) throw std::runtime_error("SHA-256 nicht verfügbar");
    return *context;
}

void digest_update(EVP_MD_CTX& context, const void* bytes, std::size_t size) {
    if (EVP_DigestUpdate(&context, bytes, size) != 1) throw std::runtime_error("SHA-256 nicht verfügbar");
}

std::string digest_hex(EVP_MD_CTX& context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(&context, digest, &length) != 1) throw std::runtime_error("SHA-256 nicht verfügbar");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        hex[2 * i] = HEX[digest[i] >> 4];
        hex[2 * i + 1] = HEX[digest[i] & 15];
    }
    return hex;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    EVP_MD_CTX& context = sha256_context();
    digest_update(context, bytes.data(), bytes.size());
    return digest_hex(context);
}

std::string file_sha256_hex(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Datei kann nicht gelesen werden: " + file.string());
    EVP_MD_CTX& context = sha256_context();
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail state, yet its bytes count, so
        // gcount decides and not the stream state.
        const std::streamsize got = in.gcount();
        if (got > 0) digest_update(context, buffer.data(), static_cast<std::size_t>(got));
    }
    if (in.bad()) throw std::runtime_error("Datei kann nicht gelesen werden: " + file.string());
    return digest_hex(context);
}

}  // namespace zentavo::util
