// What a header may announce before anyone is asked about it, and the form
// in which its name is shown to the user. A peer chooses every byte of the
// name: unbounded it would make a question of any size, and line breaks or
// direction overrides in it could fake lines of the question or hide the
// real extension behind a harmless one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
// The name a question shows: shown_name.
#include "platform/shown_text.h"

namespace ondira {

// Bounds of a relative path (in bytes) and of its segments. Ordinary file
// systems take no longer segment; deeper trees are nothing a person sends.
inline constexpr std::size_t MAX_RELATIVE_PATH = 4096;
inline constexpr std::size_t MAX_PATH_SEGMENTS = 64;
inline constexpr std::size_t MAX_SEGMENT = 255;

inline constexpr char NAME_TOO_LONG_ERROR[] = "nom de fichier trop long dans l'en-tête";
inline constexpr char NAME_TOO_DEEP_ERROR[] = "chemin trop profond dans l'en-tête";
inline constexpr char SEGMENT_TOO_LONG_ERROR[] = "élément de chemin trop long dans l'en-tête";
inline constexpr char DIGEST_TEXT_ERROR[] =
    "empreinte SHA-256 invalide dans l'en-tête (64 chiffres hexadécimaux minuscules attendus)";

// Fails when the name exceeds one of the bounds above. Segments are split at
// slashes and backslashes, as the placement splits them; empty ones do not
// count.
Status check_header_name(std::string_view name);

// Fails unless the digest text is empty (no verification) or exactly 64
// lower-case hexadecimal digits, the only form a sender writes.
Status check_header_digest(std::string_view digest);

}  // namespace ondira
