// The question put to the receiving user before an incoming batch is taken on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.h"

namespace ondira {

inline constexpr const char* ACCEPT_TITLE = "Ondira — Réception";
inline constexpr const char* ACCEPT_BUTTON = "Accepter";
inline constexpr const char* REFUSE_BUTTON = "Refuser";

// "1.50 Go", "2.5 Mo", "1000 Ko": decimal units, a point as separator
// whatever the process locale.
std::string format_size_short(std::uint64_t size);
// The same with a comma, as French sentences write it: "5,0 Mo".
std::string format_size_comma(std::uint64_t size);

// The question as the shell shows it; count below 2 names one file with its
// size, otherwise the batch is described by its count, first name and, when
// the sender announced it, its total size. The name is shown cleaned of
// characters that could fake lines or hide its end (shown_name), which also
// bounds the question, headless prompt line included.
AcceptQuestion build_accept_question(const std::string& peer, const std::string& header_name, std::uint64_t size,
                                     std::uint64_t count, std::optional<std::uint64_t> total = std::nullopt);

// Blocks the calling thread (and only it) until the user answers; anything
// but "Accepter" is a refusal.
bool ask_accept(const AppHandle& handle, const std::string& peer, const std::string& name, std::uint64_t size,
                std::uint64_t count);

}  // namespace ondira
