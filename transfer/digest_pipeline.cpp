/*
 * Hashes a stream on a worker thread while the caller fills its next buffer. feed() queues a full
 * buffer and hands back an emptied one, run() hashes the pieces in order, and finish_hex() lets
 * the queue drain and joins the worker before reading digest_. mutex_ guards the queue, spares and
 * flags; digest_ needs no lock, as one thread at a time uses it.
 */
#include "transfer/digest_pipeline.h"

#include <system_error>
#include <utility>

namespace ondira {

DigestPipeline::DigestPipeline() {
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: feed() hashes on the caller's thread instead.
    }
}

DigestPipeline::~DigestPipeline() { stop(true); }

void DigestPipeline::feed(std::vector<std::uint8_t>& buffer) {
    if (!worker_.joinable()) {
        digest_.update(buffer);
        buffer.clear();
        return;
    }
    std::vector<std::uint8_t> next;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Blocks the caller while DEPTH pieces wait, which bounds memory.
        changed_.wait(lock, [&] { return queued_.size() < DEPTH; });
        queued_.push_back(std::move(buffer));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
    buffer = std::move(next);
    buffer.clear();
}

std::string DigestPipeline::finish_hex() {
    stop(false);
    return digest_.finish_hex();
}

void DigestPipeline::stop(bool abandon) {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        abandoned_ = abandon;
    }
    changed_.notify_all();
    worker_.join();
}

void DigestPipeline::run() {
    for (;;) {
        std::vector<std::uint8_t> piece;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !queued_.empty() || closing_; });
            // Closing alone does not end the loop: queued pieces are hashed first, unless
            // abandoned.
            if (abandoned_ || queued_.empty()) return;
            piece = std::move(queued_.front());
            queued_.pop_front();
        }
        changed_.notify_all();
        // Done without the lock, so feed() can queue meanwhile.
        digest_.update(piece);
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < DEPTH) spare_.push_back(std::move(piece));
    }
}

}  // namespace ondira
