/*
 * Runs each piece through one SHA-256 state; finish_hex() ends the pipeline first, because a
 * running helper may still be updating digest_.
 */
#include "transfer/disk/digest_pipeline.h"

#include <span>

namespace ondira {

DigestPipeline::DigestPipeline(std::uint64_t expected_bytes)
    : pipeline_(expected_bytes, [this](std::vector<std::uint8_t>& piece, std::size_t from) {
          digest_.update(std::span<const std::uint8_t>(piece).subspan(from));
      }) {}

std::string DigestPipeline::finish_hex() {
    pipeline_.finish();
    return digest_.finish_hex();
}

}  // namespace ondira
