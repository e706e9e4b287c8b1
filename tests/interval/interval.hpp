// Exact integer ranges that stand for machine words, and the check that fails when one could leave its width.
//
// A Word<W> is a closed range [lo, hi] of the values a W-bit register can
// hold at one point of a computation, over every input its range allows. Each
// operation returns the range of its results, exactly where that is cheap and
// as a superset otherwise, so whatever the range check accepts holds for
// every input. The bounds are 256-bit integers: a product of two 128-bit
// ranges is exact before it is checked against its width.
//
// A result that could leave its width (above 2^W - 1, below 0, a narrowing
// or a left shift that drops set bits) holds its value only modulo 2^W. The
// code may mean that: limbs packed into octets by shifts, an element of a
// vector computed and then blended away. So such a value is marked `wrapped`
// (the operation, limb, lane and range recorded) and is a failure only when
// it is used as if whole: by arithmetic, a right shift, a multiplier's read,
// or as a routine's output. A mask below the width, an OR, a blend and a
// store take it as it is. The failure names the operation that lost the
// bits, its limb, lane and range, and what used the value.
//
// Limbs: inputs are tagged with their limb index; a sum takes the tag of its
// first tagged operand (the value being accumulated into), a product the sum
// of its operands' tags (its column), a constant has none.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace kestrune::interval {

__extension__ typedef unsigned __int128 u128;

// Unsigned 256-bit integers, enough for every bound and product here; an
// operation that would need more stops the program (none does).
struct U256 {
    std::uint64_t w[4] = {0, 0, 0, 0};

    U256() = default;
    U256(std::uint64_t v) : w{v, 0, 0, 0} {}  // NOLINT: constants convert implicitly

    static U256 pow2(int k) {
        U256 r;
        if (k < 0 || k >= 256) std::abort();
        r.w[k / 64] = std::uint64_t{1} << (k % 64);
        return r;
    }
    // 2^k - 1
    static U256 ones(int k) { return k == 256 ? ~U256{} : pow2(k) - U256{1}; }

    U256 operator~() const {
        U256 r;
        for (int i = 0; i < 4; ++i) r.w[i] = ~w[i];
        return r;
    }
    friend U256 operator+(const U256& a, const U256& b) {
        U256 r;
        unsigned carry = 0;
        for (int i = 0; i < 4; ++i) {
            const u128 s = static_cast<u128>(a.w[i]) + b.w[i] + carry;
            r.w[i] = static_cast<std::uint64_t>(s);
            carry = static_cast<unsigned>(s >> 64);
        }
        if (carry != 0) std::abort();
        return r;
    }
    // a - b for a >= b only.
    friend U256 operator-(const U256& a, const U256& b) {
        if (a < b) std::abort();
        U256 r;
        unsigned borrow = 0;
        for (int i = 0; i < 4; ++i) {
            const u128 s = static_cast<u128>(a.w[i]) - b.w[i] - borrow;
            r.w[i] = static_cast<std::uint64_t>(s);
            borrow = static_cast<unsigned>(s >> 64) & 1;
        }
        return r;
    }
    friend U256 operator*(const U256& a, const U256& b) {
        std::uint64_t t[8] = {};
        for (int i = 0; i < 4; ++i) {
            std::uint64_t carry = 0;
            for (int j = 0; j < 4; ++j) {
                const u128 p = static_cast<u128>(a.w[i]) * b.w[j] + t[i + j] + carry;
                t[i + j] = static_cast<std::uint64_t>(p);
                carry = static_cast<std::uint64_t>(p >> 64);
            }
            t[i + 4] = carry;
        }
        for (int i = 4; i < 8; ++i) {
            if (t[i] != 0) std::abort();
        }
        U256 r;
        for (int i = 0; i < 4; ++i) r.w[i] = t[i];
        return r;
    }
    friend U256 operator>>(const U256& a, int n) {
        U256 r;
        for (int i = 0; i < 256; ++i) {
            if (i + n < 256 && a.bit(i + n)) r.w[i / 64] |= std::uint64_t{1} << (i % 64);
        }
        return r;
    }
    friend U256 operator<<(const U256& a, int n) {
        if (n > 0 && a.bits() + n > 256) std::abort();
        U256 r;
        for (int i = 0; i + n < 256; ++i) {
            if (a.bit(i)) r.w[(i + n) / 64] |= std::uint64_t{1} << ((i + n) % 64);
        }
        return r;
    }
    friend U256 operator&(const U256& a, const U256& b) {
        U256 r;
        for (int i = 0; i < 4; ++i) r.w[i] = a.w[i] & b.w[i];
        return r;
    }
    friend bool operator==(const U256& a, const U256& b) {
        return a.w[0] == b.w[0] && a.w[1] == b.w[1] && a.w[2] == b.w[2] && a.w[3] == b.w[3];
    }
    friend bool operator!=(const U256& a, const U256& b) { return !(a == b); }
    friend bool operator<(const U256& a, const U256& b) {
        for (int i = 3; i >= 0; --i) {
            if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
        }
        return false;
    }
    friend bool operator<=(const U256& a, const U256& b) { return !(b < a); }
    bool bit(int i) const { return ((w[i / 64] >> (i % 64)) & 1) != 0; }
    int bits() const {
        for (int i = 255; i >= 0; --i) {
            if (bit(i)) return i + 1;
        }
        return 0;
    }
    std::uint64_t low64() const { return w[0]; }

    // log2, for reports (0 for 0).
    double log2() const {
        double v = 0;
        for (int i = 3; i >= 0; --i) v = v * 18446744073709551616.0 + static_cast<double>(w[i]);
        return v > 0 ? std::log2(v) : 0;
    }
    std::string hex() const {
        char buf[80];
        int i = 3;
        while (i > 0 && w[i] == 0) --i;
        int n = std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(w[i]));
        for (--i; i >= 0; --i) n += std::snprintf(buf + n, sizeof buf - n, "%016llx", static_cast<unsigned long long>(w[i]));
        return buf;
    }
};

inline U256 max(const U256& a, const U256& b) { return a < b ? b : a; }
inline U256 min(const U256& a, const U256& b) { return a < b ? a : b; }

// A bound for the report: "2^51 + 6080" near a power of two, else "2^60.0704".
inline std::string bound_text(const U256& v) {
    char buf[64];
    if (v.bits() <= 16) {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.low64()));
        return buf;
    }
    const int k = v.bits();  // 2^(k-1) <= v < 2^k
    for (int e : {k - 1, k}) {
        if (e < 1) continue;
        const U256 p = U256::pow2(e);
        const U256 d = p < v ? v - p : p - v;
        if (d == U256{}) {
            std::snprintf(buf, sizeof buf, "2^%d", e);
            return buf;
        }
        if (d.bits() <= e - 8) {
            if (d.bits() <= 20) {
                std::snprintf(buf, sizeof buf, "2^%d %c %llu", e, p < v ? '+' : '-',
                              static_cast<unsigned long long>(d.low64()));
            } else {
                std::snprintf(buf, sizeof buf, "2^%d %c 2^%.2f", e, p < v ? '+' : '-', d.log2());
            }
            return buf;
        }
    }
    std::snprintf(buf, sizeof buf, "2^%.4f", v.log2());
    return buf;
}

// "[lo, hi] (below 2^51 + 6081)"
inline std::string range_text(const U256& lo, const U256& hi) {
    return "[" + lo.hex() + ", " + hi.hex() + "] (below " + bound_text(hi + U256{1}) + ")";
}

// One recorded failure.
struct Failure {
    std::string routine;  // what the harness was proving
    std::string op;       // the operation whose result left its width, or the routine whose output broke its contract
    int limb;             // -1 when the value carries no limb
    int lane;             // -1 outside vector code
    std::string detail;   // range and width
    int limbs;            // limbs per element, or 0 (then limb is printed as it is)

    // Products are tagged with their column, i + j, which folds onto limb
    // (i + j) mod limbs.
    int limb_index() const { return limbs > 0 && limb >= 0 ? limb % limbs : limb; }

    std::string text() const {
        std::string s = routine + ": " + op;
        if (limb >= 0) s += ", limb " + std::to_string(limb_index());
        if (limbs > 0 && limb >= limbs) s += " (column " + std::to_string(limb) + ")";
        if (lane >= 0) s += ", lane " + std::to_string(lane);
        return s + ": " + detail;
    }
};

// The run's record: the routine being proved (set by the harness), the lane
// being computed (set by the vector models) and every failure so far.
struct Checker {
    std::string routine = "(none)";
    std::string instruction;  // the vector instruction being modelled, if any
    int lane = -1;
    int limbs = 0;  // limbs per element, set by the harness
    std::vector<Failure> failures;
    std::vector<Failure> wraps;  // results that left their width, reported on use
    std::vector<bool> wrap_reported;

    Failure here(const std::string& op, int limb, const std::string& detail) const {
        return {routine, instruction.empty() ? op : instruction + " (" + op + ")", limb, lane, detail, limbs};
    }
    void fail(const std::string& op, int limb, const std::string& detail) { failures.push_back(here(op, limb, detail)); }
    int wrap(const std::string& op, int limb, const std::string& detail) {
        wraps.push_back(here(op, limb, detail));
        wrap_reported.push_back(false);
        return static_cast<int>(wraps.size()) - 1;
    }
    // A wrapped value used as if whole: its wrap becomes a failure (once).
    void use(int id, const std::string& how) {
        if (wrap_reported[id]) return;
        wrap_reported[id] = true;
        Failure f = wraps[id];
        f.detail += "; the value then " + how;
        failures.push_back(f);
    }
};

inline Checker& checker() {
    static Checker c;
    return c;
}

// A W-bit register's value range, with the limb it belongs to. `either`
// marks a mask that is all ones or all zeros, which one unknown: what a
// constant-time selection is keyed on.
template <int W>
struct Word {
    static_assert(W > 0 && W <= 128, "machine widths up to 128 bits");
    U256 lo, hi;
    int limb = -1;
    bool either = false;
    int wrapped = -1;  // the checker's record of how this value left its width, or -1

    Word() = default;
    Word(std::uint64_t v) : lo(v), hi(v) {}  // NOLINT: constants enter the arithmetic as they are
    Word(U256 l, U256 h, int limb_ = -1) : lo(l), hi(h), limb(limb_) {}

    // Widening (u64 -> u128) keeps the range.
    template <int V, std::enable_if_t<(V < W), int> = 0>
    Word(const Word<V>& o) : lo(o.lo), hi(o.hi), limb(o.limb) {}  // NOLINT: as the machine widens

    // Narrowing (static_cast<std::uint64_t> of a 128-bit value): wrapped
    // when the range might not fit.
    template <int V, std::enable_if_t<(V > W), int> = 0>
    explicit Word(const Word<V>& o) : lo(o.lo), hi(o.hi), limb(o.limb), wrapped(o.wrapped) {
        fit("narrow to " + std::to_string(W) + " bits");
    }

    static U256 top() { return U256::ones(W); }
    static Word mask() {
        Word r(U256{}, top());
        r.either = true;
        return r;
    }
    bool is_point() const { return lo == hi; }

    // Marks a result beyond 2^W - 1 as wrapped (its range kept).
    Word& fit(const std::string& op) {
        if (top() < hi && wrapped < 0) {
            wrapped = checker().wrap(op, limb, "result " + range_text(lo, hi) + " exceeds " + std::to_string(W) + " bits");
        }
        return *this;
    }

    // This value used as if whole, by `how`: a failure if it is wrapped.
    // Returns it clamped to its width, so that a run goes on after a failure.
    Word whole(const std::string& how) const {
        if (wrapped < 0) return *this;
        checker().use(wrapped, how);
        Word r = *this;
        r.wrapped = -1;
        if (top() < r.hi) r.hi = top();
        if (top() < r.lo) r.lo = U256{};
        return r;
    }

    static int tag(const Word& a, const Word& b) { return a.limb >= 0 ? a.limb : b.limb; }

    friend Word operator+(const Word& a0, const Word& b0) {
        const Word a = a0.whole("feeds an add"), b = b0.whole("feeds an add");
        Word r(a.lo + b.lo, a.hi + b.hi, tag(a, b));
        return r.fit("add");
    }
    friend Word operator-(const Word& a0, const Word& b0) {
        const Word a = a0.whole("feeds a sub"), b = b0.whole("feeds a sub");
        if (a.lo < b.hi) {
            Word r(U256{}, top(), tag(a, b));
            r.wrapped = checker().wrap("sub", r.limb,
                                       "minuend " + range_text(a.lo, a.hi) + " can be below subtrahend " +
                                           range_text(b.lo, b.hi) + ": the difference could borrow");
            return r;
        }
        return Word(a.lo - b.hi, a.hi - b.lo, tag(a, b));
    }
    friend Word operator*(const Word& a0, const Word& b0) {
        const Word a = a0.whole("feeds a mul"), b = b0.whole("feeds a mul");
        int t = a.limb >= 0 && b.limb >= 0 ? a.limb + b.limb : tag(a, b);
        Word r(a.lo * b.lo, a.hi * b.hi, t);
        return r.fit("mul");
    }
    friend Word operator>>(const Word& a0, int n) {
        const Word a = a0.whole("is shifted right");
        return Word(a.lo >> n, a.hi >> n, a.limb);
    }
    friend Word operator<<(const Word& a0, int n) {
        const Word a = a0.whole("is shifted left");
        Word r(a.lo << n, a.hi << n, a.limb);
        if (a.hi.bits() + n > W) {
            r.wrapped = checker().wrap("shift left by " + std::to_string(n), a.limb,
                                       "drops bits of " + range_text(a.lo, a.hi) + " beyond " + std::to_string(W) +
                                           " bits");
        }
        return r;
    }
    // x & m: exact for a constant mask 2^k - 1 when the range lies in one
    // block of 2^k, else [0, min]; a select mask joins x with 0.
    friend Word operator&(const Word& a, const Word& b) {
        if (b.is_point() && !b.either && b.lo.bits() <= W && a.wrapped >= 0) {
            Word t = a;
            t.wrapped = -1;
            Word r = t & b;
            if (b.lo.bits() == W) r.wrapped = a.wrapped;  // nothing masked off above the width
            return r;
        }
        if (b.either) {
            Word r(U256{}, a.hi, a.limb);
            r.wrapped = a.wrapped;
            return r;
        }
        if (a.either) {
            Word r(U256{}, b.hi, b.limb);
            r.wrapped = b.wrapped;
            return r;
        }
        if (b.is_point() && (b.lo + U256{1}).bits() == b.lo.bits() + 1 && (b.lo & (b.lo + U256{1})) == U256{}) {
            const int k = b.lo.bits();  // b = 2^k - 1
            if (a.hi.bits() <= k) return a;
            if ((a.lo >> k) == (a.hi >> k)) return Word(a.lo & b.lo, a.hi & b.lo, a.limb);
            return Word(U256{}, b.lo, a.limb);
        }
        if (a.is_point() && b.is_point()) return Word(a.lo & b.lo, a.lo & b.lo, tag(a, b));
        return Word(U256{}, min(a.hi, b.hi), tag(a, b));
    }
    friend Word operator|(const Word& a, const Word& b) {
        Word r;
        if (a.is_point() && b.is_point()) {
            U256 v;
            for (int i = 0; i < 4; ++i) v.w[i] = a.lo.w[i] | b.lo.w[i];
            r = Word(v, v, tag(a, b));
        } else {
            r = Word(max(a.lo, b.lo), U256::ones(max(a.hi, b.hi).bits()), tag(a, b));
        }
        r.wrapped = a.wrapped >= 0 ? a.wrapped : b.wrapped;
        return r;
    }
    Word& operator+=(const Word& b) { return *this = *this + b; }
    Word& operator-=(const Word& b) { return *this = *this - b; }
    Word& operator&=(const Word& b) { return *this = *this & b; }
    Word& operator>>=(int n) { return *this = *this >> n; }

    bool within(const Word& o) const { return o.lo <= lo && hi <= o.hi; }
    std::string text() const { return range_text(lo, hi); }
};

// The smallest range holding both: a constant-time select of a or b.
template <int W>
Word<W> join(const Word<W>& a, const Word<W>& b) {
    Word<W> r(min(a.lo, b.lo), max(a.hi, b.hi), a.limb >= 0 ? a.limb : b.limb);
    r.either = a.either && b.either;
    r.wrapped = a.wrapped >= 0 ? a.wrapped : b.wrapped;
    return r;
}

// [0, bound - 1] with a limb tag: an input the contract allows.
template <int W>
Word<W> below(const U256& bound, int limb) {
    return Word<W>(U256{}, bound - U256{1}, limb);
}

}  // namespace kestrune::interval
