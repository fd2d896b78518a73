#pragma once
// A subject and its floor timed in turns, batch after batch, so both meet the same machine at the
// same moments: a burst of load from elsewhere slows one round of both, not one side only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

class PairedRuns {
public:
    // batch: operations timed together, so that one timing covers well over a microsecond.
    explicit PairedRuns(int batch) : batch_(batch) {}

    // One round: a batch of the floor and a batch of the subject, the order swapped every round so
    // neither always runs on the caches the other warmed. Returns the seconds the round took.
    template <class Floor, class Subject>
    double Round(Floor&& floor, Subject&& subject) {
        double floorNs = 0.0;
        double subjectNs = 0.0;
        if (rounds_ % 2 == 0) {
            floorNs = Time(floor);
            subjectNs = Time(subject);
        } else {
            subjectNs = Time(subject);
            floorNs = Time(floor);
        }
        ++rounds_;
        floorNs_.push_back(floorNs);
        subjectNs_.push_back(subjectNs);
        return (floorNs + subjectNs) * batch_ * 1e-9;
    }

    // Medians over the rounds, in nanoseconds per operation.
    double FloorNs() const;
    double SubjectNs() const;
    // The median of the rounds' own ratios, subject over floor: each compares two neighbours in time.
    double Ratio() const;
    int Rounds() const { return rounds_; }

    // Sets the benchmark's counters and records the row: passes when the ratio is at most target;
    // a target of 0 only reports.
    void Report(benchmark::State& state, const std::string& name, const std::string& floorName, double target) const;

private:
    template <class Operation>
    double Time(Operation& operation) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < batch_; ++i) {
            operation();
        }
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(end - start).count() / batch_;
    }

    int batch_;
    int rounds_ = 0;
    std::vector<double> floorNs_;
    std::vector<double> subjectNs_;
};

// The median of the values (the mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> values);

} // namespace bench
