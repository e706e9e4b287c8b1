// Long X25519 runs: the 10^6-step RFC 7748 iteration per backend, 10^6 random pairs against libsodium.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "x25519/x25519.hpp"
#include "vectors/rfc7748.hpp"
#include "x25519_test_support.hpp"
#include "x25519/backends.hpp"

namespace kestrune::x25519::test {
namespace {

namespace rfc7748 = kestrune::test::rfc7748;

// Supported backends, after noting which ones run (the CI's report of
// backends and builds reads these lines).
std::vector<const Backend*> supported_backends() {
    std::vector<const Backend*> out;
    for (const Backend* b : backend_list()) {
        if (b->supported()) {
            std::printf("[   NOTE   ] backend '%s' runs here\n", b->name);
            out.push_back(b);
        } else {
            std::printf("[   NOTE   ] backend '%s' needs CPU features this machine lacks; not run\n",
                        b->name);
        }
    }
    return out;
}

// RFC 7748 section 5.2: k = u = 9, (k, u) <- (X25519(k, u), k), 10^6 times, on
// every supported backend at once (one thread each; each chain is sequential).
// The 1,000-step value is recorded on the way so a fault shows its first stage.
TEST(X25519Slow, Rfc7748IteratedMillionOnEveryBackend) {
    const std::vector<const Backend*> backends = supported_backends();
    ASSERT_FALSE(backends.empty());
    std::vector<Octets> at_thousand(backends.size()), at_million(backends.size());
    std::vector<std::thread> threads;
    for (std::size_t b = 0; b < backends.size(); ++b) {
        threads.emplace_back([&, b] {
            Octets k = from_hex(rfc7748::kIteratedStart), u = k;
            for (int i = 1; i <= 1000000; ++i) {
                const Octets next = x25519(*backends[b], k, u);
                u = k;
                k = next;
                if (i == 1000) at_thousand[b] = k;
            }
            at_million[b] = k;
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t b = 0; b < backends.size(); ++b) {
        SCOPED_TRACE(backends[b]->name);
        EXPECT_EQ(to_hex(at_thousand[b]), rfc7748::kIterated1000);
        EXPECT_EQ(to_hex(at_million[b]), rfc7748::kIterated1000000);
    }
}

// Pair i depends on i alone, so a reported index reproduces on any thread count.
void make_pair(std::uint64_t i, Octets* k, Octets* u) {
    Generator gen(0x5eed0000ULL ^ (i * 0xd1b54a32d192ed03ULL));
    *k = gen.octets();
    *u = gen.octets();
}

class FailureLog {
public:
    void add(const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        if (first_.size() < 10) first_.push_back(what);
    }
    std::size_t count() const { return count_; }
    std::string summary() const {
        std::string s;
        for (const std::string& f : first_) s += f + "\n";
        return s;
    }

private:
    std::mutex mutex_;
    std::size_t count_ = 0;
    std::vector<std::string> first_;
};

// One shared run: every supported backend's scalarmult on each pair against
// libsodium and against the portable backend's result; scalarmult_base the same
// way on every kBaseEvery-th pair's scalar. The pairs are split across threads.
TEST(X25519Slow, MillionRandomPairsAgreeWithPortableAndLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    std::vector<const Backend*> backends;
    for (const Backend* b : supported_backends()) {
        if (b != &portable_backend()) backends.push_back(b);
    }

    constexpr std::uint64_t kPairs = 1000000;
    constexpr std::uint64_t kBaseEvery = 8;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    FailureLog log;
    std::atomic<std::uint64_t> checked{0};

    auto work = [&](std::uint64_t begin, std::uint64_t end) {
        Octets k, u;
        for (std::uint64_t i = begin; i < end; ++i) {
            make_pair(i, &k, &u);
            auto where = [&] { return "pair " + std::to_string(i) + " k=" + to_hex(k) + " u=" + to_hex(u); };

            Octets want{};
            if (crypto_scalarmult(want.data(), k.data(), u.data()) != 0) want = Octets{};  // small order
            const Octets ref = x25519(portable_backend(), k, u);
            if (ref != want) log.add(where() + ": portable " + to_hex(ref) + " libsodium " + to_hex(want));
            for (const Backend* b : backends) {
                const Octets got = x25519(*b, k, u);
                if (got != ref || got != want) log.add(where() + ": " + b->name + " " + to_hex(got));
            }

            if (i % kBaseEvery == 0) {
                Octets want_base{};
                if (crypto_scalarmult_base(want_base.data(), k.data()) != 0) log.add(where() + ": libsodium base failed");
                const Octets ref_base = x25519_base(portable_backend(), k);
                if (ref_base != want_base) log.add(where() + ": portable base " + to_hex(ref_base));
                for (const Backend* b : backends) {
                    const Octets got = x25519_base(*b, k);
                    if (got != ref_base || got != want_base) log.add(where() + ": " + b->name + " base " + to_hex(got));
                }
            }
            checked.fetch_add(1, std::memory_order_relaxed);
        }
    };

    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back(work, kPairs * w / workers, kPairs * (w + 1) / workers);
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(checked.load(), kPairs);
    EXPECT_EQ(log.count(), 0u) << log.summary();
}

}  // namespace
}  // namespace kestrune::x25519::test
