// Announcing this device and keeping the registry in step with what the
// responder resolves and sees leave.
#pragma once

#include <memory>
#include <string>

#include "core/app_handle.h"
#include "core/ports.h"
#include "core/result.h"
#include "discovery/mdns_responder.h"

namespace ondira {


mdns::Announcement device_announcement(const std::string& device_id, const std::string& name,
                                       const std::string& os, mdns::Ipv4 address);

// Starts the responder (announcement + browsing), arranges the goodbye on a
// normal exit, and hands the event stream to a detached discovery_browser.
Status start_discovery(const AppHandle& handle, const std::string& device_id,
                       const std::string& name, const std::string& os, mdns::Ipv4 address);

// Applies one event to `instances` and `devices` and emits "device://changed"
// when the registry may have changed.
void apply_browse_event(const AppHandle& handle, const mdns::BrowseEvent& event);

// Loops over the responder's events until its stream ends.
void discovery_browser(AppHandle handle, std::shared_ptr<mdns::Responder> responder);

}  // namespace ondira
