// The one SHA-256 of the engine: whole files are verified with it, and the
// digests that travel in headers are its text form.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ondira {

// Incremental SHA-256 (OpenSSL EVP); the text form is 64 lowercase hex digits.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> bytes);
    std::string finish_hex();

private:
    void* ctx_;  // EVP_MD_CTX
};

std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace ondira
