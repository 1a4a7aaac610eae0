// The progress line of the subcommands, and the plain lines written instead
// when the output is not a terminal. Pure text; the caller decides when to
// redraw and where to write.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ondira {

struct ProgressView {
    std::string name;       // the file under way, as the peer sees it
    std::size_t index = 1;  // 1-based position in the batch
    std::size_t count = 1;
    std::uint64_t done = 0;   // bytes of the batch done so far
    std::uint64_t total = 0;  // bytes of the whole batch
    double speed = 0;         // megabytes (10^6 bytes) per second; 0: not known yet
    // While no byte moves: what happens instead ("Calcul de l'empreinte…
    // 45 %"), shown in place of the figures.
    std::string phase{};
};

// The phase texts: hashing a file (with how far), waiting for `peer`'s answer.
std::string hashing_text(double percent);
std::string waiting_text(const std::string& peer);

// "m:ss", or "h:mm:ss" from an hour on; "--:--" when unknown (negative).
std::string format_duration(double seconds);

// "a/b.txt  2/10  12.5 Mo / 40.0 Mo  8.2 Mo/s  reste 0:04", fitted to `width`
// columns (0: no limit) by shortening the name from its start with "…".
std::string format_progress_line(const ProgressView& view, std::size_t width);

// What a terminal needs to replace the line drawn before: back to the start
// of the line and clear it.
std::string redraw_prefix();

// "en 0:04, 1.5 Mo/s": how long a batch of `bytes` took, and its average.
std::string format_duration_and_speed(std::uint64_t bytes, std::chrono::steady_clock::duration took);

// One finished file: "envoyé : a/b.txt (12 Ko)".
std::string format_finished_line(const std::string& verb, const std::string& name, std::uint64_t size);

}  // namespace ondira
