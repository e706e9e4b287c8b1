// The IFMA backend built over the intrinsics model against the portable backend on 100,000 random pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "x25519/x25519.hpp"
#include "x25519_test_support.hpp"
#include "x25519/backends.hpp"

namespace kestrune::x25519::test {
namespace {

// Pair i depends on i alone, so a reported index reproduces on any thread count.
void make_pair(std::uint64_t i, Octets* k, Octets* u) {
    Generator gen(0x6d6f64656cULL ^ (i * 0xd1b54a32d192ed03ULL));
    *k = gen.octets();
    *u = gen.octets();
}

// Each pair through scalarmult, and its scalar through scalarmult_base: the
// ladder, the fixed-base additions and both inversions of the IFMA code, with
// every modelled instruction in them, against the reference backend.
TEST(IfmaModelSlow, HundredThousandRandomPairsAgreeWithPortable) {
    const Backend& model = ifma_backend();
    ASSERT_STREQ(model.name, "ifma_model") << "this program must be linked with the model build";
    ASSERT_TRUE(model.supported());

    constexpr std::uint64_t kPairs = 100000;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<std::uint64_t> checked{0};

    auto work = [&](std::uint64_t begin, std::uint64_t end) {
        Octets k, u;
        for (std::uint64_t i = begin; i < end; ++i) {
            make_pair(i, &k, &u);
            const Octets got = x25519(model, k, u), want = x25519(portable_backend(), k, u);
            const Octets got_base = x25519_base(model, k), want_base = x25519_base(portable_backend(), k);
            if (got != want || got_base != want_base) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (failures.size() < 10) {
                    failures.push_back("pair " + std::to_string(i) + " k=" + to_hex(k) + " u=" + to_hex(u) +
                                       ": scalarmult " + to_hex(got) + " want " + to_hex(want) +
                                       ", scalarmult_base " + to_hex(got_base) + " want " + to_hex(want_base));
                }
            }
            checked.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, kPairs * w / workers, kPairs * (w + 1) / workers);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(checked.load(), kPairs);
    std::string summary;
    for (const std::string& f : failures) summary += f + "\n";
    EXPECT_TRUE(failures.empty()) << summary;
    std::printf("[   NOTE   ] %s: %llu pairs on %u threads\n", model.name,
                static_cast<unsigned long long>(kPairs), workers);
}

}  // namespace
}  // namespace kestrune::x25519::test
