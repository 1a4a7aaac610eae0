// Announcing this device and keeping the registry in step with what the
// responder resolves and sees leave.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/app_handle.h"
#include "core/ports.h"
#include "core/result.h"
#include "discovery/mdns_service.h"

namespace ondira {

// The registry keeps offline devices for the whole run, and every new TXT id
// is a new device: without a bound one host announcing fresh ids would grow
// it, the page's list and each probe round forever. A real address holds one
// device, a few if several users share a computer or one lost its identity.
// When an address or the registry is full, a newcomer takes the place of an
// offline device, or is not listed while all of them are online.
inline constexpr std::size_t MAX_DEVICES = 256;
inline constexpr std::size_t MAX_DEVICES_PER_ADDRESS = 4;

// The TXT record says id, name, os and, for a device that speaks channel
// version 2, "v=2" (older browsers ignore a key they do not know).
mdns::Announcement device_announcement(const std::string& device_id, const std::string& name, const std::string& os,
                                       mdns::Ipv4 address, int protocol = 1);

// Starts the responder (announcement + browsing, or browsing alone when not
// `announce`), arranges the goodbye on a normal exit, and hands the event
// stream to a detached track_devices.
Status start_discovery(const AppHandle& handle, const std::string& device_id, const std::string& name,
                       const std::string& os, mdns::Ipv4 address, bool announce = true);

// Announces this device under `name` from now on, when this process
// announces it (start_discovery with `announce`): the others hear a goodbye
// for the old name and the new announcement at once, instead of the name
// given at start-up until the next start. Anything else does nothing.
void announce_device_name(const std::string& name);

// Whether a device still answers at `ip`, as the reachability probe asks:
// its transfer port takes a connection within the probe's time-out.
using AddressProbe = std::function<bool(const std::string& ip)>;
bool transfer_port_answers(const std::string& ip);

// Applies one event to `instances` and `devices` and emits "device://changed"
// when the registry may have changed. A known device announced from another
// address moves there only once `still_answers` says its old address no
// longer does: any host can announce any id, and would otherwise receive the
// files meant for that device.
void apply_browse_event(const AppHandle& handle, const mdns::BrowseEvent& event,
                        const AddressProbe& still_answers = transfer_port_answers);

// Loops over the responder's events until its stream ends.
void track_devices(AppHandle handle, std::shared_ptr<mdns::Service> responder);

}  // namespace ondira
