// Secret bytes and their one way of being wiped. A Secret<N> owns N bytes
// of key material: it cannot be copied, and it wipes its bytes when it is
// destroyed and when they are moved out of it, so that "every secret is
// wiped" holds by its type rather than by each owner remembering to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ondira {

// Overwrites `bytes` with zeros in a way the compiler may not drop as a
// dead store (OPENSSL_cleanse).
void wipe(std::span<std::uint8_t> bytes);
inline void wipe(std::vector<std::uint8_t>& bytes) { wipe(std::span<std::uint8_t>(bytes)); }
inline void wipe(std::string& text) {
    wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// Constant-time comparison of two equally long byte strings (CRYPTO_memcmp).
bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

namespace test_hooks {
// Tests set this to see each Secret's storage right after it is wiped on
// destruction, while the storage is still the Secret's. Null in the program.
inline void (*secret_destroyed)(std::span<const std::uint8_t> storage) = nullptr;
}  // namespace test_hooks

template <std::size_t N>
class Secret {
public:
    Secret() = default;
    explicit Secret(std::span<const std::uint8_t, N> bytes) {
        for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : bytes_(other.bytes_) { other.clear(); }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.clear();
        }
        return *this;
    }
    ~Secret() {
        clear();
        if (test_hooks::secret_destroyed) test_hooks::secret_destroyed(bytes_);
    }

    // Never a temporary's: the bytes would be wiped under the view.
    operator std::span<const std::uint8_t, N>() const& { return bytes_; }
    operator std::span<const std::uint8_t>() const& { return bytes_; }
    operator std::span<std::uint8_t, N>() & { return bytes_; }
    operator std::span<std::uint8_t>() & { return bytes_; }
    operator std::span<const std::uint8_t, N>() const&& = delete;
    operator std::span<const std::uint8_t>() const&& = delete;

    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }

    // A second owner of the same bytes, on purpose (a copy never happens
    // by accident).
    Secret copy() const { return Secret(std::span<const std::uint8_t, N>(bytes_)); }
    void clear() { wipe(bytes_); }
    // In constant time.
    friend bool operator==(const Secret& a, const Secret& b) { return same_bytes(a.bytes_, b.bytes_); }
    friend bool operator==(const Secret& a, std::span<const std::uint8_t, N> b) { return same_bytes(a.bytes_, b); }

private:
    std::array<std::uint8_t, N> bytes_{};
};

}  // namespace ondira
