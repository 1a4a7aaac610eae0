// The cryptographic random source and the UUID texts made from it.
#pragma once

#include <cstddef>
#include <string>

namespace ondira {

// Fills buf with bytes from the system's CSPRNG; false when it cannot.
bool random_bytes(void* buf, std::size_t len);

// A random (version 4, RFC 4122 variant) UUID, lower-case, 8-4-4-4-12.
std::string new_uuid_v4();

}  // namespace ondira
