// The questions that may be on the user's screen at once: one per peer
// address and a few in all. They are counted apart from the connection
// slots, so however many connections wait for an answer, the rest stay free
// for transfers; a connection that would need one more question is refused
// before anything is shown.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "core/locked.h"

namespace ondira {

inline constexpr std::size_t OPEN_QUESTION_LIMIT = 4;

inline constexpr char QUESTION_BUSY_ERROR[] =
    "une question est déjà ouverte pour cet expéditeur ou trop de questions sont ouvertes";

class QuestionSlots {
public:
    explicit QuestionSlots(std::size_t limit = OPEN_QUESTION_LIMIT) : limit_(limit) {}

    // Holds the slot of one peer while its question is open.
    class Held {
    public:
        Held() = default;
        Held(QuestionSlots* slots, std::string peer) : slots_(slots), peer_(std::move(peer)) {}
        ~Held() { release(); }
        Held(Held&& o) noexcept : slots_(o.slots_), peer_(std::move(o.peer_)) { o.slots_ = nullptr; }
        Held& operator=(Held&&) = delete;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return slots_ != nullptr; }
        void release();

    private:
        QuestionSlots* slots_ = nullptr;
        std::string peer_;
    };

    // An empty Held when `peer` already has a question open or the limit is
    // reached.
    Held take(const std::string& peer);
    std::size_t open() { return open_.snapshot().size(); }

private:
    std::size_t limit_;
    Locked<std::set<std::string>> open_;
};

}  // namespace ondira
