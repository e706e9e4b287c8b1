// The default-flag scalar frames and table decoder around the 4-way backends' vector code, written once over their limb split.
//
// The other half of four_way.hpp: this one runs with the default flags (each
// backend's backend.cpp, and the constant-time checks' planted leaks), so it
// uses the shared helpers freely, and includes nothing built with a target's
// flags. A backend's vector code takes and returns limbs in its Workspace;
// the frame converts them from and to the radix-2^51 PortableField, clamps,
// divides, encodes and wipes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "x25519/ct.hpp"
#include "x25519/fixed_base.hpp"
#include "x25519/ladder.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/scalar.hpp"

namespace kestrune::x25519::four_way {
namespace {

using portable::PortableField;

// How a backend's N limbs hold an element, from and to PortableField.
template <int N>
struct LimbSplit;

// Radix 2^51, as PortableField holds it (ifma). In: from_bytes's limbs, < 2^51.
// Out: the vector code's limbs below 2^52, tight for PortableField.
template <>
struct LimbSplit<5> {
    static void split(std::uint64_t out[5], const PortableField& f) {
        for (int i = 0; i < 5; ++i) out[i] = f.limb[i];
    }
    static PortableField join(const std::uint64_t in[5]) {
        PortableField f;
        for (int i = 0; i < 5; ++i) f.limb[i] = in[i];
        return f;
    }
};

// Radix 2^25.5 (avx2): a radix-2^51 limb (< 2^51) as a 26-bit and a 25-bit
// limb. Back from tight limbs: limb 2i + (limb 2i+1 << 26) < 2^26 + 2^17 +
// 2^51 + 2^43 < 2^52, tight for PortableField.
template <>
struct LimbSplit<10> {
    static void split(std::uint64_t out[10], const PortableField& f) {
        for (int i = 0; i < 5; ++i) {
            out[2 * i] = f.limb[i] & ((std::uint64_t{1} << 26) - 1);
            out[2 * i + 1] = f.limb[i] >> 26;
        }
    }
    static PortableField join(const std::uint64_t in[10]) {
        PortableField f;
        for (int i = 0; i < 5; ++i) f.limb[i] = in[2 * i] + (in[2 * i + 1] << 26);
        return f;
    }
};

template <class Array>
using SplitOf = LimbSplit<static_cast<int>(std::extent<Array>::value)>;

// The scalar frame around a ladder: clamp a copy of the scalar, decode u, run
// Ladder, divide x_2 by z_2 (the shared divsteps inversion), encode, wipe.
template <class Workspace, void (*Ladder)(Workspace&)>
void scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    using Split = SplitOf<decltype(Workspace::x1)>;
    Workspace ws;
    clamp(ws.k, scalar);
    // decodeUCoordinate: bit 255 dropped, values >= p accepted as they are.
    PortableField x1 = PortableField::from_bytes(u);
    Split::split(ws.x1, x1);

    Ladder(ws);

    PortableField x2 = Split::join(ws.x2), z2 = Split::join(ws.z2);
    encode_quotient(out, x2, z2);

    ct::wipe(&ws, sizeof(ws));
    PortableField* const temps[] = {&x1, &x2, &z2};
    for (PortableField* p : temps) portable::wipe(*p);
}

// The fixed-base table (x25519/base_table.inc) in a backend's layout, decoded
// on first use: a function-local static, built thread-safely, in static
// storage (about 100 KiB). Put(entry, c, limbs) stores element c of an entry
// (0: ymx, 1: ypx, 2: xyd) as the lookup loads it; start[i][c] takes limb i of
// coordinate c of 2^254 B. The encodings are canonical, so from_bytes gives
// limbs < 2^51 and the split limbs below 2^w_i.
template <class Table, void (*Put)(decltype(Table::identity)&, int, const std::uint64_t*)>
const Table& lane_table() {
    using namespace fixed_base_detail;
    using Split = SplitOf<decltype(Table::start)>;
    using Entry = decltype(Table::identity);
    constexpr int kN = static_cast<int>(std::extent<decltype(Table::start)>::value);
    static_assert(std::extent<decltype(Table::rows), 0>::value == kDigits &&
                      std::extent<decltype(Table::rows), 1>::value == kMultiples,
                  "table shape");
    struct Holder {
        Table t{};
        static void put(Entry& out, const std::uint8_t in[96]) {
            // Lanes (ymx, ypx, xyd): the octet table stores ypx first.
            const std::uint8_t* const src[3] = {in + 32, in, in + 64};
            for (int c = 0; c < 3; ++c) {
                std::uint64_t l[kN];
                Split::split(l, PortableField::from_bytes(src[c]));
                Put(out, c, l);
            }
        }
        Holder() {
            fill_lane_table(t, put, [this](int c, const std::uint8_t* in) {
                std::uint64_t l[kN];
                Split::split(l, PortableField::from_bytes(in));
                for (int i = 0; i < kN; ++i) t.start[i][c] = l[i];
            });
        }
    };
    static const Holder holder;
    return holder.t;
}

// The scalar frame around a fixed-base run: clamp a copy of the scalar, recode
// it into ws.e, run FixedBase over Table(), divide num by den, encode, wipe.
template <class Workspace, class T, const T& (*Table)(), void (*FixedBase)(Workspace&, const T&)>
void scalarmult_base(std::uint8_t out[32], const std::uint8_t scalar[32]) {
    using Split = SplitOf<decltype(Workspace::num)>;
    const T& table = Table();
    Workspace ws;
    fixed_base_detail::scalar_digits(ws.e, scalar);

    FixedBase(ws, table);

    PortableField num = Split::join(ws.num), den = Split::join(ws.den);
    encode_quotient(out, num, den);

    ct::wipe(&ws, sizeof(ws));
    portable::wipe(num);
    portable::wipe(den);
}

}  // namespace
}  // namespace kestrune::x25519::four_way
