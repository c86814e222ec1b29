// The benchmark program's main: pixel checks first, then every case in fresh
// and warm memory, repetitions interleaved at random, and a table of medians
// with the ratio of ours to each peer.
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <map>
#include <memory>

namespace bench {
namespace {

// Collects checks and cases while static objects are initialized, then lets main run the checks
// and, if all pass, the benchmarks. Case() and CaseIn() go through registerOne(), which joins
// case, memory kind and contender into one benchmark name; TableReporter splits that name again to
// pair the medians. The shared lists live inside functions, so they exist whichever source file
// registers first. The helpers at the end generate, load and compare test data.
constexpr int kRepetitions = 11;
constexpr int kIterations = 2;

struct NamedCheck {
    std::string Name;
    std::function<std::string()> Run;
};
std::vector<NamedCheck>& checks()
{
    static std::vector<NamedCheck> list;
    return list;
}

// Case names in the order they were registered, for the table.
std::vector<std::string>& caseOrder()
{
    static std::vector<std::string> list;
    return list;
}

const char* memoryName(Memory memory) { return memory == Memory::Fresh ? "fresh" : "warm"; }

void registerOne(Memory memory, const std::string& name, const std::string& who, std::function<void()> work)
{
    // "Targa 24-bit 6000x4000", fresh, by "ours" becomes "Targa 24-bit 6000x4000 [fresh]|ours".
    // The part before the bar is the table's key and is listed once, however many contenders share
    // it.
    const std::string key = name + " [" + memoryName(memory) + "]";
    if (std::find(caseOrder().begin(), caseOrder().end(), key) == caseOrder().end())
        caseOrder().push_back(key);
    const std::string full = key + "|" + who;
    benchmark::RegisterBenchmark(full.c_str(),
                                 [memory, work](benchmark::State& state) {
                                     // Set on every run, since random interleaving may have put a
                                     // run of the other memory kind just before. The extra warm
                                     // call is outside the timed loop.
                                     UseMemory(memory);
                                     if (memory == Memory::Warm)
                                         work();
                                     for (auto _ : state)
                                         work();
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kIterations)
        ->Repetitions(kRepetitions)
        ->UseRealTime();
}

// Medians by case, in the order the cases first ran.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Repetitions also yield means and deviations; only the median goes into the table.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            const std::string& name = run.run_name.function_name;
            // Splits at the last bar, so a case name may itself contain one. Names without a bar
            // get an empty contender, which Finalize() treats as ours.
            const size_t bar = name.rfind('|');
            const std::string key = bar == std::string::npos ? name : name.substr(0, bar);
            const std::string who = bar == std::string::npos ? "" : name.substr(bar + 1);
            FMedians[key].push_back({who, run.GetAdjustedRealTime(), benchmark::GetTimeUnitString(run.time_unit)});
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nMedians of %d repetitions of %d runs, interleaved; ratio = ours / peer (below 1: ours is "
                    "faster)\n\n",
                    kRepetitions, kIterations);
        std::printf("%-48s %12s  %-22s %12s  %7s\n", "case", "ours", "peer", "peer", "ratio");
        // Registered cases first, then any registered another way.
        std::vector<std::string> order = caseOrder();
        for (const auto& [key, entries] : FMedians)
            if (std::find(order.begin(), order.end(), key) == order.end())
                order.push_back(key);
        for (const std::string& key : order) {
            // A command-line filter can leave a registered case without results. Testing first
            // also keeps the lookup below from adding an empty entry.
            if (!FMedians.count(key))
                continue;
            const auto& entries = FMedians[key];
            const Entry* ours = nullptr;
            for (const Entry& e : entries)
                if (e.Who == "ours" || e.Who.empty())
                    ours = &e;
            bool printed = false;
            for (const Entry& e : entries) {
                if (&e == ours)
                    continue;
                // The times are divided as they stand, which works because registerOne() gives all
                // its cases milliseconds: 50 ms against 100 ms prints 0.50. Without an entry of
                // ours, a dash takes its place and no ratio is printed.
                if (ours)
                    std::printf("%-48s %9.2f %-2s  %-22s %9.2f %-2s  %7.2f\n", printed ? "" : key.c_str(), ours->Time,
                                ours->Unit.c_str(), e.Who.c_str(), e.Time, e.Unit.c_str(), ours->Time / e.Time);
                else
                    std::printf("%-48s %12s  %-22s %9.2f %-2s\n", printed ? "" : key.c_str(), "-", e.Who.c_str(),
                                e.Time, e.Unit.c_str());
                printed = true;
            }
            // A case with no peer still gets its one line.
            if (!printed && ours)
                std::printf("%-48s %9.2f %-2s\n", key.c_str(), ours->Time, ours->Unit.c_str());
        }
        std::fflush(stdout);
    }

private:
    struct Entry {
        std::string Who;
        double Time;
        std::string Unit;
    };
    std::map<std::string, std::vector<Entry>> FMedians;
};

}  // namespace

// These settings hold for the whole process until the next call, so each call sets every option
// that the other kind relies on.
void UseMemory(Memory memory)
{
    if (memory == Memory::Warm) {
        // Everything from the heap, nothing handed back.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 0x7FFFFFFF);
    } else {
        // A fixed threshold: glibc's own would rise after the first free and
        // serve later pictures from the heap.
        mallopt(M_MMAP_MAX, 65536);
        // Blocks from 128 KiB up get their own mapping, which goes back to the system when freed,
        // so the next picture faults its pages in again.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        // Hands back heap memory that an earlier warm run left behind.
        malloc_trim(0);
    }
}

void Case(const std::string& name, const std::string& who, std::function<void()> work)
{
    registerOne(Memory::Fresh, name, who, work);
    registerOne(Memory::Warm, name, who, work);
}

void CaseIn(Memory memory, const std::string& name, const std::string& who, std::function<void()> work)
{
    registerOne(memory, name, who, std::move(work));
}

void Check(const std::string& name, std::function<std::string()> check)
{
    checks().push_back({name, std::move(check)});
}

uint32_t Mix(uint32_t x, uint32_t y)
{
    // Unsigned arithmetic wraps, so the result is the same on every platform. The shifts below
    // fold high bits into low ones, which matters to callers that keep only the low bits.
    uint32_t h = x * 73856093u ^ y * 19349663u ^ 0x9E3779B9u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

const std::string& ScratchDir()
{
    static const std::string dir = [] {
        // mkdtemp replaces the six X's in place, so the string must be writable.
        std::string d = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        if (!mkdtemp(d.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
        return d;
    }();
    return dir;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that can't be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    // Bits above 16 are dropped: 0x12345 is written as 45 23.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::string Compare(const char* what, const uint8_t* ours, const uint8_t* peer, size_t bytes)
{
    // Both buffers must hold at least this many bytes; a count of 0 reports no difference.
    for (size_t i = 0; i < bytes; ++i)
        if (ours[i] != peer[i])
            return std::string(what) + ": byte " + std::to_string(i) + " is " + std::to_string(ours[i]) +
                   ", the peer has " + std::to_string(peer[i]);
    return {};
}

}  // namespace bench

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    // Defaults first, so that flags given on the command line win.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    // Benchmarks registered with the library's own macros get medians too.
    static char repetitions[] = "--benchmark_repetitions=11";
    // Inserted after the program name, ahead of the user's flags, because a later flag overrides
    // an earlier one.
    args.insert(args.begin() + 1, {interleave, aggregates, repetitions});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    int failed = 0;
    for (const auto& check : bench::checks()) {
        std::string problem;
        // An exception counts as a failed check, and the remaining checks still run, so one run
        // lists every problem.
        try {
            problem = check.Run();
        } catch (const std::exception& e) {
            problem = e.what();
        }
        std::printf("check %-56s %s\n", check.Name.c_str(), problem.empty() ? "same pixels" : problem.c_str());
        failed += !problem.empty();
    }
    std::fflush(stdout);
    if (failed) {
        std::fprintf(stderr, "%d pixel check(s) failed: nothing timed\n", failed);
        return 1;
    }

    bench::TableReporter reporter;
    // Calls the reporter after each group of results and its Finalize() at the end, which prints
    // the table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
