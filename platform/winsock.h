// Windows only: what the Winsock users in platform/ share.
#pragma once

#include "platform/socket.h"

namespace ondira {

// WSAStartup, once for the process; every socket call goes through it first.
void start_winsock();

// A new IPv4 socket of `type` that no started process inherits, or NO_SOCKET.
NativeSocket open_native_socket(int type, int protocol);

}  // namespace ondira
