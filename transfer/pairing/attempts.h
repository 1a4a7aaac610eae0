// How often this device answers pairing requests. Each pairing it answers
// shows its user a code and reveals its nonce; a device in the middle that
// drops the attempt as soon as it has seen the code on this side, and
// starts another, could otherwise draw codes by the hundred a second until
// one matches the other screen's. So one pairing runs at a time, and every
// attempt dropped before this side's user answered pauses the next one,
// from that address and from any: the pause doubles with each drop in a
// row. Whatever the number of addresses, a handful of codes reach such a
// device in the first minute and then about two a minute, and the one in a
// million per pairing holds for each pairing a user actually answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ondira {

struct PairingPauses {
    // After the first drop from an address, and its cap.
    std::chrono::milliseconds per_address_first{2000};
    std::chrono::milliseconds per_address_cap{60000};
    // After the first drop from anyone, and its cap.
    std::chrono::milliseconds in_all_first{1000};
    std::chrono::milliseconds in_all_cap{30000};
    // Drops this long ago no longer count.
    std::chrono::milliseconds forgotten_after{std::chrono::minutes(10)};
    // Addresses remembered at once; the oldest goes first.
    std::size_t addresses = 256;
};

inline constexpr char PAIRING_PAUSED_ERROR[] =
    "association refusée : trop de tentatives interrompues, ou une association déjà en cours";

class PairingAttempts {
public:
    using Clock = std::chrono::steady_clock;
    explicit PairingAttempts(PairingPauses pauses = {}) : pauses_(pauses) {}

    // Whether a pairing from `peer` may start at `now`: none runs, and no
    // pause is in force for that address or for all. When it may, it now
    // runs until end().
    bool begin(const std::string& peer, Clock::time_point now);
    // The pairing begun from `peer` is over; `dropped` when it ended before
    // this side's user answered, after its code could be known.
    void end(const std::string& peer, bool dropped, Clock::time_point now);

private:
    struct Record {
        unsigned drops = 0;
        Clock::time_point last_drop{};
        Clock::time_point next_allowed{};
    };
    void note(Record& record, bool dropped, Clock::time_point now, std::chrono::milliseconds first,
              std::chrono::milliseconds cap);

    PairingPauses pauses_;
    std::mutex mutex_;
    bool running_ = false;
    Record in_all_;
    std::map<std::string, Record> by_address_;
};

// The one this process answers pairings through.
PairingAttempts& pairing_attempts();

}  // namespace ondira
