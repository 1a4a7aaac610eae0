#include "transfer/pairing/initiator.h"

#include "core/device_info.h"
#include "platform/diagnostics.h"
#include "store/device_list.h"
#include "store/settings.h"
#include "transfer/channel/deadline_reader.h"
#include "transfer/channel/limits.h"
#include "transfer/channel/secure_channel.h"
#include "transfer/pairing/protocol.h"

namespace ondira {

Result<TrustedDevice> pair_with_device(const AppHandle& handle, const std::string& device_id, std::uint16_t port,
                                       std::optional<PublicKey> expected_key) {
    std::optional<DeviceInfo> device =
        handle.state.devices->with([&](const std::map<std::string, DeviceInfo>& devices) -> std::optional<DeviceInfo> {
            auto it = devices.find(device_id);
            if (it == devices.end()) return std::nullopt;
            return it->second;
        });
    if (!device) return fail(DEVICE_NOT_FOUND_ERROR);
    const std::shared_ptr<const DeviceKeyPair> own_key = handle.state.device_key->snapshot();
    if (device->protocol < 2 || !own_key) return fail(PAIRING_UNSUPPORTED_ERROR);

    auto socket = connect_tcp(device->ip, port, CONNECT_TIMEOUT);
    if (!socket) return fail(socket.error());
    (void)socket->set_write_timeout(SEND_WRITE_TIMEOUT);
    // The exchange up to the code under one deadline, as on the receiver:
    // the other end cannot hold this pairing by sending a byte at a time.
    DeadlineReader reader(*socket, std::chrono::steady_clock::now() + OPENING_DEADLINE, OPENING_DEADLINE);
    SenderChannelOptions options;
    options.own_key = own_key.get();
    options.peer_speaks_version2 = true;
    options.expected_peer_key = expected_key;
    auto channel = open_sender_channel(*socket, options, reader);
    if (!channel) return fail(channel.error());

    const PairingClaim self{handle.state.device_id->snapshot(), announced_device_name(load_settings())};
    PairingSide side{handle, *socket, reader, self, device->ip};
    side.deadline = &reader;
    side.expected_peer_id = device_id;
    auto paired = pair_as_initiator(*channel, side);
    if (!paired) return paired.failure();
    auto stored = remember_paired_device(*paired, now_ms_since_epoch());
    if (!stored) return stored.failure();
    log_net("paired with " + device->ip);
    // The page marks paired devices in its list; it learns of this one now.
    emit_devices_changed(handle);
    return stored;
}

}  // namespace ondira
