// Which paired device a send to a bare address is held to.
#include <gtest/gtest.h>

#include "transfer/send/address_pin.h"

namespace ondira {
namespace {

// Repeating one byte makes keys that differ whenever `b` does.
PublicKey key_of(std::uint8_t b) {
    PublicKey k{};
    k.fill(b);
    return k;
}

// `online` defaults to true, so only the rows about a quiet record pass it.
DeviceInfo announced(const std::string& id, const std::string& ip, bool online = true) {
    DeviceInfo d;
    d.id = id;
    d.ip = ip;
    d.online = online;
    return d;
}

// The address selects among the announced devices, and the id found there selects among the paired
// ones. A pin needs both matches.
TEST(AddressPin, APairedIdAnnouncedAtTheAddressPinsItsKey) {
    const std::vector<TrustedDevice> trusted = {{"bureau", "Bureau", key_of(1), "", 1, 1},
                                                {"salon", "Salon", key_of(2), "", 1, 1}};
    const std::string at = "10.0.0.5";
    struct Case {
        const char* what;
        std::vector<DeviceInfo> devices;
        const char* pinned;  // nullptr: no pin
    };
    const Case cases[] = {
        {"nothing announced there", {announced("bureau", "10.0.0.6")}, nullptr},
        {"an unknown id there", {announced("inconnu", at)}, nullptr},
        {"a paired id there", {announced("inconnu", "10.0.0.6"), announced("bureau", at)}, "bureau"},
        {"a second, unknown id beside it does not dodge",
         {announced("aaa-premier", at), announced("bureau", at), announced("zzz-dernier", at)},
         "bureau"},
        {"an online paired record before a quiet one",
         {announced("bureau", at, false), announced("salon", at)},
         "salon"},
        {"a quiet record still pins", {announced("salon", at, false)}, "salon"},
        {"a record without an address matches nothing", {announced("bureau", "")}, nullptr},
        {"an address that only starts the same", {announced("bureau", "10.0.0.50")}, nullptr},
    };
    for (const Case& c : cases) {
        auto found = trusted_device_at(at, c.devices, trusted);
        if (!c.pinned) {
            EXPECT_FALSE(found) << c.what;
            continue;
        }
        // A fatal check, because the next line dereferences `found`.
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->id, c.pinned) << c.what;
    }
    // The same announcement that pins "bureau" above gives no pin once the paired list is empty.
    EXPECT_FALSE(trusted_device_at(at, {announced("bureau", at)}, {})) << "nothing paired";
}

}  // namespace
}  // namespace ondira
