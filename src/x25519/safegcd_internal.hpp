// The divsteps inversion's transition matrices, exposed beside safegcd.cpp so that tests can check them against a plain divstep.
#pragma once

#include <cstdint>

namespace kestrune::x25519::safegcd::internal {

// 2^k (f', g') = T (f, g) after a run of divsteps, k fixed per function:
// f' = (u f + v g) / 2^k, g' = (q f + r g) / 2^k.
struct Matrix {
    std::int64_t u, v, q, r;
};

constexpr int kChunk = 19;      // steps per chunk: one packed run
constexpr int kBatch = 62;      // steps per full batch
constexpr int kLastBatch = 32;  // 590 = 9 * 62 + 32

// kChunk divsteps on the low kChunk bits of f (odd) and g, with h the
// half-delta state (delta = h + 1/2): the chunk's matrix with k = kChunk.
void chunk_matrix(std::int64_t& h, std::uint64_t f, std::uint64_t g, Matrix& t);

// kBatch (kLastBatch) divsteps on the low 64 bits of f (odd) and g: the
// batch's matrix with k = 62, as the inversion applies it.
void batch_matrix(std::int64_t& h, std::uint64_t f, std::uint64_t g, Matrix& t);
void last_batch_matrix(std::int64_t& h, std::uint64_t f, std::uint64_t g, Matrix& t);

}  // namespace kestrune::x25519::safegcd::internal
