// The interval proofs' bookkeeping: one named proof at a time, limb checks against a contract, the report and the planted-fault expectation.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interval.hpp"

namespace kestrune::interval {

// Every proof run so far, in order, with what it showed.
struct ProofLog {
    struct Entry {
        std::string routine, result;
        bool ok;
    };
    std::vector<Entry> entries;
    std::size_t mark = 0;

    void begin(const std::string& routine) {
        checker().routine = routine;
        checker().lane = -1;
        mark = checker().failures.size();
    }
    // Closes the current proof; `result` says what it showed when nothing failed.
    void end(const std::string& result) {
        const bool ok = checker().failures.size() == mark;
        entries.push_back({checker().routine, ok ? result : checker().failures[mark].text(), ok});
        checker().routine = "(between proofs)";
    }
};

inline ProofLog& proofs() {
    static ProofLog log;
    return log;
}

// The exclusive upper bound of w, for the report.
template <int W>
std::string upper(const Word<W>& w) {
    return bound_text(w.hi + U256{1});
}

// Each limb of `limbs` below bound(i); a limb that is not is a failure of
// `op`, naming the limb and the contract. Returns "limbs < 2^a, 2^b, ...",
// the bounds the run found.
template <int W, class Bound>
std::string expect_limbs(const std::string& op, const Word<W>* limbs, int n, Bound bound, const std::string& contract) {
    std::string found = "limbs <";
    for (int i = 0; i < n; ++i) {
        const U256 b = bound(i);
        limbs[i].whole("reaches the output of " + op);
        if (!(limbs[i].hi < b)) {
            checker().fail(op, i, "output " + limbs[i].text() + " outside " + contract);
        }
        found += std::string(i ? ", " : " ") + upper(limbs[i]);
    }
    return found;
}

// Runs `prove`, prints each proof, and returns the exit status. With
// "--expect OP LIMB" the run is a planted fault's: it passes only if the
// first failure names an operation containing OP at limb LIMB.
inline int run_proofs(int argc, char** argv, const std::string& backend, const std::function<void()>& prove) {
    prove();
    std::size_t failed = 0;
    for (const auto& e : proofs().entries) {
        std::printf("%-9s %-8s %s\n         %s\n", backend.c_str(), e.ok ? "proved" : "FAILED", e.routine.c_str(),
                    e.result.c_str());
        failed += e.ok ? 0 : 1;
    }
    const auto& f = checker().failures;
    if (argc == 4 && std::strcmp(argv[1], "--expect") == 0) {
        const std::string op = argv[2];
        const int limb = std::atoi(argv[3]);
        if (f.empty()) {
            std::printf("%s planted fault NOT detected: every proof passed\n", backend.c_str());
            return 1;
        }
        const bool match = f[0].op.find(op) != std::string::npos && f[0].limb_index() == limb;
        std::printf("%s planted fault %s: first failure %s\n  (%zu failures in all; expected operation \"%s\" at limb %d)\n",
                    backend.c_str(), match ? "detected" : "reported WRONGLY", f[0].text().c_str(), f.size(),
                    op.c_str(), limb);
        return match ? 0 : 1;
    }
    std::printf("%s: %zu proofs, %zu failed\n", backend.c_str(), proofs().entries.size(), failed);
    return failed == 0 && f.empty() ? 0 : 1;
}

}  // namespace kestrune::interval
