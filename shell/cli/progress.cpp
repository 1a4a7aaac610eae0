/*
 * Builds the text of the progress and summary lines, with no output and no state of its own.
 * format_progress_line makes the figures first, then gives the name whatever columns remain.
 * Widths are counted in UTF-8 characters rather than bytes, because the names and the French texts
 * hold accents and "…".
 */
#include "shell/cli/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "transfer/questions/prompt.h"

namespace ondira {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, counts as
// one. A double-width character also counts as one.
std::size_t columns_of(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The last `keep` characters of `s`, whole UTF-8 sequences only.
std::string last_chars(const std::string& s, std::size_t keep) {
    // With "été" and keep 2, total is 3 and skip is 1: the loop steps over both bytes of the first
    // "é" and "té" is returned.
    std::size_t total = columns_of(s);
    std::size_t skip = total > keep ? total - keep : 0;
    std::size_t i = 0;
    while (i < s.size() && skip > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --skip;
    }
    return s.substr(i);
}

std::string two_digits(long long v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string speed_text(double mb_per_s) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, mb_per_s, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr) + " Mo/s";
}

}  // namespace

std::string format_duration(double seconds) {
    // Written as a negation so that NaN fails it too; llround below needs a finite value.
    if (!(seconds >= 0) || !std::isfinite(seconds)) return "--:--";
    // Rounded before it is split, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05".
    const long long s = std::llround(seconds);
    if (s >= 3600) return std::to_string(s / 3600) + ":" + two_digits(s / 60 % 60) + ":" + two_digits(s % 60);
    return std::to_string(s / 60) + ":" + two_digits(s % 60);
}

std::string hashing_text(double percent) {
    return "Calcul de l'empreinte… " + std::to_string(std::lround(std::clamp(percent, 0.0, 100.0))) + " %";
}

std::string waiting_text(const std::string& peer) { return "En attente de l'accord de " + peer + "…"; }

std::string format_progress_line(const ProgressView& v, std::size_t width) {
    // Capped so that the unsigned total - done below cannot wrap.
    const std::uint64_t done = std::min(v.done, v.total);
    // Stays negative while the speed is unknown, which format_duration shows as "--:--".
    double left = -1;
    if (v.speed > 0) left = static_cast<double>(v.total - done) / (v.speed * 1e6);
    std::string tail = "  " + std::to_string(v.index) + "/" + std::to_string(v.count) + "  ";
    if (!v.phase.empty()) {
        tail += v.phase;
    } else {
        tail += format_size_short(done) + " / " + format_size_short(v.total) + "  " +
                (v.speed > 0 ? speed_text(v.speed) : std::string("-- Mo/s")) + "  reste " + format_duration(left);
    }
    std::string name = v.name;
    if (width > 0) {
        const std::size_t tail_columns = columns_of(tail);
        const std::size_t room = width > tail_columns ? width - tail_columns : 0;
        if (columns_of(name) > room) {
            // Too narrow even for a shortened name: the figures matter more.
            if (room < 4) return last_chars(tail.substr(2), width);
            // One column goes to the "…". With width 60 and a tail of 45 columns, room is 15 and
            // the name keeps its last 14 characters.
            name = "…" + last_chars(name, room - 1);
        }
    }
    return name + tail;
}

std::string format_duration_and_speed(std::uint64_t bytes, std::chrono::steady_clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    // The floor of one millisecond avoids dividing by zero for a batch that took no measurable
    // time.
    return "en " + format_duration(seconds) + ", " +
           speed_text(static_cast<double>(bytes) / std::max(seconds, 0.001) / 1e6);
}

std::string redraw_prefix() { return "\r\x1b[K"; }

std::string format_finished_line(const std::string& verb, const std::string& name, std::uint64_t size) {
    return verb + " : " + name + " (" + format_size_short(size) + ")";
}

}  // namespace ondira
