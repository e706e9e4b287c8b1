// The field inversions as octet functions, compiled (and, for the trace check, instrumented) with the library's flags.
#include "inversions.hpp"

#include "support/fermat.hpp"
#include "x25519/ladder.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/safegcd.hpp"
#include "x25519/safegcd_internal.hpp"

namespace kestrune::ct_check {

using x25519::portable::PortableField;

void fermat_invert(std::uint8_t out[32], const std::uint8_t in[32]) {
    // from_bytes drops bit 255; it stands for 2^255 = 19, added back as a
    // mask-free product so that both inversions see the same value.
    std::uint8_t top[32] = {};
    top[0] = static_cast<std::uint8_t>(19 * (in[31] >> 7));
    PortableField a = add(PortableField::from_bytes(in), PortableField::from_bytes(top));
    PortableField r = x25519::invert_fermat(a);
    r.to_bytes(out);
    x25519::portable::wipe(a);
    x25519::portable::wipe(r);
    x25519::ct::wipe(top, sizeof(top));
}

void divsteps_invert(std::uint8_t out[32], const std::uint8_t in[32]) { x25519::safegcd::invert(out, in); }

void divsteps_scalar_invert(std::uint8_t out[32], const std::uint8_t in[32]) {
    x25519::safegcd::internal::invert_scalar(out, in);
}

#if defined(__x86_64__)
void divsteps_avx2_invert(std::uint8_t out[32], const std::uint8_t in[32]) {
    x25519::safegcd::internal::invert_avx2(out, in);
}

bool avx2_inversion_supported() { return x25519::safegcd::internal::avx2_supported(); }
#endif

void divsteps_cxx_invert(std::uint8_t out[32], const std::uint8_t in[32]) {
    x25519::safegcd::internal::invert_portable(out, in);
}

}  // namespace kestrune::ct_check
