#pragma once
// What the two journal-reading benchmarks share (portable: treebench runs natively, journalreadbench
// on Windows): a day's journal written into a folder, and its reading with tamojournal's filters and
// formats, each timed against a plain pass over the same bytes in the same run.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A day's worth of a few programs at work: files, registry, the odd object creation, spread over
// files of the journal's default size. Beside the four that run all day, the script host starts a
// short-lived child every 500 events (2,000 processes a day, their ids reused), each with its record
// before its first event and its exit after its last. `withUser`: the records carry the user, the
// session, the integrity and the machine too. The files' paths, oldest first.
std::vector<std::string> WriteDayJournal(const std::string& folder, char separator, std::size_t events, bool withUser);

struct TReadCase {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Options;  // a null value: an option without one
};

// Each round: the baseline (read and split), then every case, so that a slow moment of the machine
// hits them alike; prints the best of `rounds` for each, with its ratio to the baseline.
void RunReadCases(const std::vector<std::string>& files, std::size_t events, int rounds,
                  const std::vector<TReadCase>& cases);

// --events N and --rounds R from the command line.
void ReadBenchArguments(int argc, char** argv, std::size_t& events, int& rounds);

double SecondsSince(double startedSeconds);
double NowSeconds();

}  // namespace bench
