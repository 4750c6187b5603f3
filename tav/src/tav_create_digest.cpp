// Zone digest of the cloud instance identifier: SHA-1 (FIPS 180-4) of the
// zone text without white space, lower-cased and zero-padded to 1024 bytes,
// written as 32 characters of a 5-bit alphabet without i, l, o and z.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstring>
#include <mutex>
#include <string>

#include "tav_http.h"

namespace {

constexpr int kHashedBytes = 1024;
constexpr int kSha1Bytes = 20;
constexpr char kEncodeTable[] = "0123456789abcdefghjkmnpqrstuvwxy";

// True for the white space of the "C" locale.
bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Copies the non-white-space characters of `zone`, lower-cased, into `area`.
void normalise(const char *zone, unsigned char *area) {
    int n = 0;
    for (const char *p = zone; p && *p && n < kHashedBytes; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_space(c)) continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        area[n++] = c;
    }
}

// The 5-bit group `index` of `hash`, most significant bit first.
unsigned group_of(const unsigned char *hash, int index) {
    unsigned value = 0;
    for (int bit = index * 5; bit < index * 5 + 5; ++bit) {
        value = (value << 1) | ((hash[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return value;
}

// libcrypto's digest calls. The library is loaded on first use rather than
// linked: loading and relocating it costs a short-lived program such as the
// HostID tool more start-up time than all its own work, and only this kind
// needs it.
struct crypto_calls {
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_sha1) sha1 = nullptr;
};

// Where libcrypto is looked for, and what the last look found. Contexts on
// different threads may ask for the digest at once, hence the lock.
struct crypto_loader {
    std::mutex lock;
    std::string soname = TAV_LIBCRYPTO_SONAME;
    bool tried = false;
    crypto_calls calls;
};

crypto_loader &loader() {
    static crypto_loader instance;
    return instance;
}

// Opens libcrypto by `soname` (kept loaded for the rest of the process) and
// finds its digest calls; both null when it cannot be loaded or lacks them.
crypto_calls load_crypto(const std::string &soname) {
    crypto_calls c;
    void *lib = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return c;
    c.digest = reinterpret_cast<decltype(&EVP_Digest)>(dlsym(lib, "EVP_Digest"));
    c.sha1 = reinterpret_cast<decltype(&EVP_sha1)>(dlsym(lib, "EVP_sha1"));
    if (!c.digest || !c.sha1) c = crypto_calls{};
    return c;
}

// The calls of the libcrypto found at run time, looked for once.
crypto_calls libcrypto() {
    crypto_loader &l = loader();
    std::lock_guard<std::mutex> hold(l.lock);
    if (!l.tried) {
        l.calls = load_crypto(l.soname);
        l.tried = true;
    }
    return l.calls;
}

}  // namespace

char *_tav_create_digest(const char *zone, char *out) {
    if (!out) return out;
    unsigned char area[kHashedBytes + 1] = {0};
    normalise(zone, area);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hash_len = 0;
    const crypto_calls crypto = libcrypto();
    if (!crypto.digest || crypto.digest(area, kHashedBytes, hash, &hash_len, crypto.sha1(), nullptr) != 1 ||
        hash_len != kSha1Bytes) {
        out[0] = '\0';
        return out;
    }
    for (int i = 0; i < TAV_DIGEST_CHARS; ++i) out[i] = kEncodeTable[group_of(hash, i)];
    out[TAV_DIGEST_CHARS] = '\0';
    return out;
}

int _tav_digest_available(void) { return libcrypto().digest ? 1 : 0; }

void _tav_digest_set_library(const char *soname) {
    crypto_loader &l = loader();
    std::lock_guard<std::mutex> hold(l.lock);
    l.soname = soname ? soname : TAV_LIBCRYPTO_SONAME;
    l.tried = false;
    l.calls = crypto_calls{};
}
