// The threaded responder: one thread owns the socket and the protocol engine,
// sleeps until a datagram arrives or the engine's next deadline,
// and hands browse events to whoever waits in next_event().
#include "discovery/mdns_service.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "discovery/mdns_engine.h"
#include "discovery/mdns_socket.h"
#include "platform/random.h"

namespace ondira::mdns {
namespace {

using namespace std::chrono_literals;

// Datagrams read before the engine's timers run again and the stop flag is
// looked at: a flood delays announcements and answers by one batch at most.
constexpr int DATAGRAMS_PER_PASS = 64;
// Browse events waiting for the reader, one per instance name. Far above
// what a link holds: only a reader stuck for long meets it.
constexpr std::size_t MAX_QUEUED_EVENTS = 2 * MAX_INSTANCES;

const std::string& event_name(const BrowseEvent& e) {
    if (const auto* r = std::get_if<ServiceResolved>(&e)) return r->full_name;
    return std::get<ServiceRemoved>(e).full_name;
}

class ThreadedService final : public Service {
public:
    ThreadedService(MdnsSocket socket, Engine engine, std::unique_ptr<Waker> wake)
        : socket_(std::move(socket)), engine_(std::move(engine)), wake_(std::move(wake)) {}

    ~ThreadedService() override { stop(); }

    void launch() {
        thread_ = std::thread([this] { run(); });
    }

    std::optional<BrowseEvent> next_event() override {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || !order_.empty(); });
        if (stopped_) return std::nullopt;
        auto it = queued_.find(order_.front());
        order_.pop_front();
        BrowseEvent e = std::move(it->second);
        queued_.erase(it);
        return e;
    }

    void update_announcement(const Announcement& announcement) override {
        {
            std::lock_guard lock(update_mutex_);
            update_ = announcement;
        }
        wake_->wake();
    }

    void stop() override {
        std::lock_guard stop_lock(stop_mutex_);
        if (thread_.joinable()) {
            stopping_ = true;
            wake_->wake();
            if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
            else thread_.join();
        }
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        ready_.notify_all();
    }

private:
    void run() {
        engine_.start(Clock::now());
        while (!stopping_) {
            const auto now = Clock::now();
            apply_update(now);
            engine_.tick(now);
            flush();
            const auto wait = std::clamp<Clock::duration>(engine_.next_deadline() - now, Clock::duration::zero(), 1s);
            // Round up so that the deadline has passed when the wait ends.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
            const WaitOutcome outcome = wait_readable(socket_.native(), wake_.get(), ms);
            // A wake (a new announcement, or the stop) stays pending until
            // drained, and would end every later wait at once, ahead of the
            // datagrams.
            if (outcome == WaitOutcome::woken) wake_->drain();
            if (outcome == WaitOutcome::ready) {
                // Transient receive errors (an ICMP error queued on the
                // socket, say) are not worth stopping for.
                for (int i = 0; i < DATAGRAMS_PER_PASS && !stopping_; ++i) {
                    auto d = socket_.receive();
                    if (!d || !*d) break;
                    engine_.receive(**d, Clock::now());
                }
            }
        }
        const auto bye = engine_.goodbye_packet();
        if (!bye.empty()) (void)socket_.send_multicast(bye);
    }

    void apply_update(Clock::time_point now) {
        std::optional<Announcement> update;
        {
            std::lock_guard lock(update_mutex_);
            update.swap(update_);
        }
        // A name the wire cannot carry keeps the one announced.
        if (update) (void)engine_.update_announcement(*update, now);
    }

    // Send failures (no route yet, interface down) are not reported: the next
    // query or answer goes out again.
    void flush() {
        for (auto& out : engine_.take_outgoing()) {
            if (out.unicast_to) (void)socket_.send_to(out.packet, out.unicast_to->first, out.unicast_to->second);
            else (void)socket_.send_multicast(out.packet);
        }
        auto events = engine_.take_events();
        if (events.empty()) return;
        {
            std::lock_guard lock(mutex_);
            for (auto& e : events) queue_event(std::move(e));
        }
        ready_.notify_all();
    }

    // A newer event for an instance replaces the one still waiting: only the
    // latest state of each instance matters to the reader.
    void queue_event(BrowseEvent e) {
        std::string name = event_name(e);
        if (auto it = queued_.find(name); it != queued_.end()) {
            it->second = std::move(e);
            return;
        }
        if (queued_.size() >= MAX_QUEUED_EVENTS) return;
        order_.push_back(name);
        queued_.emplace(std::move(name), std::move(e));
    }

    MdnsSocket socket_;
    Engine engine_;
    std::unique_ptr<Waker> wake_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex stop_mutex_;
    std::mutex update_mutex_;
    std::optional<Announcement> update_;  // the newest one not yet applied

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> order_;              // instance names, oldest first
    std::map<std::string, BrowseEvent> queued_;  // by instance name
    bool stopped_ = false;
};

}  // namespace

Result<std::shared_ptr<Service>> Service::start(const ServiceOptions& options, const Announcement& announcement,
                                                const std::string& browse_type) {
    if (options.interface_address == Ipv4{}) return fail("adresse IPv4 d'interface manquante");
    std::uint64_t seed = 0;
    if (!random_bytes(&seed, sizeof seed)) seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    Engine engine = TRY(Engine::create(announcement, browse_type, options.port, seed));
    MdnsSocket socket = TRY(MdnsSocket::open(options.interface_address, options.port));
    auto wake = std::make_unique<Waker>();
    if (!wake->valid()) {
        const int err = last_socket_error();
        return fail(ErrorCode::unspecified, os_error_text(err), err);
    }
    auto responder = std::make_shared<ThreadedService>(std::move(socket), std::move(engine), std::move(wake));
    responder->launch();
    return std::shared_ptr<Service>(std::move(responder));
}

}  // namespace ondira::mdns
