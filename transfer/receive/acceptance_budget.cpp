/*
 * Keeps what one acceptance still covers, in files and bytes. remember_acceptance opens the budget
 * less the file asked about, cover_file spends it on later files, and note_file_completed ends the
 * uncounted retry of the last one. Each check and its deduction share one locked call, so two
 * connections cannot spend the same allowance.
 */
#include "transfer/receive/acceptance_budget.h"

#include <limits>

namespace ondira {

namespace {

// Names one file of the batch: the sender's retries of it carry the same.
std::string file_key(const TransferHeader& header) {
    return header.sha256 + "/" + std::to_string(header.size) + "/" + header.name;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    // Dividing first detects the overflow before it can wrap into a small budget.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

}  // namespace

std::uint64_t announced_bytes(const TransferHeader& header) {
    if (header.total && *header.total >= header.size) return *header.total;
    if (header.count < 2) return header.size;
    return saturating_product(header.size, header.count);
}

Coverage cover_file(AcceptDecisions& decisions, const std::string& key, const TransferHeader& header,
                    std::chrono::steady_clock::time_point now, std::chrono::milliseconds lapse) {
    return decisions.with([&](std::map<std::string, RememberedAnswer>& known) {
        auto it = known.find(key);
        if (it == known.end()) return Coverage::Unknown;
        RememberedAnswer& answer = it->second;
        // Tested before the lapse, so a refusal does not expire here.
        if (!answer.accepted) return Coverage::Refused;
        if (now - answer.last_file >= lapse) {
            known.erase(it);
            return Coverage::Unknown;
        }
        const std::string file = file_key(header);
        // Matched ahead of the budget, which this file may have used up; last_file stays put, so
        // retries do not postpone the lapse.
        if (file == answer.last_file_key && !answer.last_file_completed) return Coverage::Accepted;
        // With 3 files of 10 bytes and no total, the first leaves 2 files and 20 bytes; a 25-byte
        // file then gets Unknown and spends nothing.
        if (answer.files_left == 0 || header.size > answer.bytes_left) return Coverage::Unknown;
        --answer.files_left;
        answer.bytes_left -= header.size;
        answer.last_file = now;
        answer.last_file_key = file;
        answer.last_file_completed = false;
        return Coverage::Accepted;
    });
}

void note_file_completed(AcceptDecisions& decisions, const std::string& key, const TransferHeader& header) {
    decisions.with([&](std::map<std::string, RememberedAnswer>& known) {
        auto it = known.find(key);
        if (it == known.end() || !it->second.accepted) return;
        // Another file may have been counted since; its retry must stay uncounted.
        if (it->second.last_file_key == file_key(header)) it->second.last_file_completed = true;
    });
}

void remember_acceptance(AcceptDecisions& decisions, const std::string& peer, const std::string& key,
                         const TransferHeader& header, std::chrono::steady_clock::time_point now) {
    RememberedAnswer answer;
    answer.accepted = true;
    answer.files_left = header.count > 0 ? header.count - 1 : 0;
    const std::uint64_t bytes = announced_bytes(header);
    answer.bytes_left = bytes >= header.size ? bytes - header.size : 0;
    answer.last_file = now;
    answer.last_file_key = file_key(header);
    remember_answer(decisions, peer, key, std::move(answer));
}

}  // namespace ondira
