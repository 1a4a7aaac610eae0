// A Secret's bytes do not outlive it: wiped when it is destroyed and when they
// are moved out of it, seen through the destruction hook while the storage is
// still the Secret's.
#include "platform/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/keys.h"

namespace ondira {
namespace {

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

Secret<32> filled(std::uint8_t value) {
    Secret<32> s;
    std::fill_n(s.data(), s.size(), value);
    return s;
}

// What the hook saw at each destruction: where the storage was, and its bytes.
struct Destroyed {
    const std::uint8_t* at;
    std::vector<std::uint8_t> bytes;
};
std::vector<Destroyed> destroyed;

class SecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        destroyed.clear();
        test_hooks::secret_destroyed = [](std::span<const std::uint8_t> storage) {
            destroyed.push_back({storage.data(), {storage.begin(), storage.end()}});
        };
    }
    void TearDown() override { test_hooks::secret_destroyed = nullptr; }
};

TEST_F(SecretTest, DestructionWipesTheStorage) {
    const std::uint8_t* where = nullptr;
    {
        Secret<32> key = filled(0xAB);
        destroyed.clear();  // the temporaries of filled()
        where = key.data();
        ASSERT_EQ(key[0], 0xAB);
    }
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].at, where);
    EXPECT_EQ(destroyed[0].bytes.size(), 32u);
    EXPECT_TRUE(all_zero(destroyed[0].bytes));

    // The same for a secret held in a larger record, destroyed with it.
    {
        std::optional<PrivateKey> held(std::in_place, filled(0x5C));
        destroyed.clear();
        held.reset();
    }
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_TRUE(all_zero(destroyed[0].bytes));
}

TEST_F(SecretTest, MovingWipesTheSourceAndCopyingIsOnPurposeOnly) {
    struct Case {
        const char* what;
        void (*move)(Secret<32>& from, std::optional<Secret<32>>& to);
    };
    const Case cases[] = {
        {"move construction", [](Secret<32>& from, std::optional<Secret<32>>& to) { to.emplace(std::move(from)); }},
        {"move assignment",
         [](Secret<32>& from, std::optional<Secret<32>>& to) {
             to.emplace(filled(0x01));
             *to = std::move(from);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Secret<32> from = filled(0xC3);
        std::optional<Secret<32>> to;
        c.move(from, to);
        EXPECT_TRUE(all_zero(std::span<const std::uint8_t, 32>(from)));
        ASSERT_TRUE(to);
        EXPECT_EQ((*to)[0], 0xC3);
        EXPECT_EQ((*to)[31], 0xC3);
    }
    static_assert(!std::is_copy_constructible_v<Secret<32>>);
    static_assert(!std::is_copy_assignable_v<Secret<32>>);

    const Secret<32> original = filled(0x77);
    Secret<32> second = original.copy();
    EXPECT_TRUE(second == original);
    second.clear();
    EXPECT_EQ(original[5], 0x77);
    EXPECT_FALSE(second == original);
}

}  // namespace
}  // namespace ondira
