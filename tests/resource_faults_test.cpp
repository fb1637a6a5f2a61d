// Running short of memory and of threads. The tool is run as built with
// planted faults (mtlmerge_with_faults: the shipped program with the hooks
// of support/fault_hooks.cpp), which make the n-th allocation fail, or the
// k-th thread creation, or a system call for lack of memory; and the shipped
// program runs under limits on its address space. Whatever fails, wherever
// and on whichever thread, a run ends one of two ways:
//  - success: every line, status 0, nothing on stderr, the merged library;
//  - out of memory: the lines of the libraries read before (each once, in
//    order, as a successful run prints them), then one line on stderr,
//    "mtlmerge: default.mtl left unchanged: out of memory", status 1, and
//    the folder exactly as it was, with no temporary file;
// never a hang, an abort, a crash or a silent loss. A thread that cannot be
// started is no failure at all.
//
// MTLMERGE_FAULTS_TOOL may name another command to run instead (the Windows
// build under Wine, say).

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "bench/bench_library.h"
#include "tests/support/library_io.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/sanitized_build.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"

namespace {

using Folder = std::map<std::string, Bytes>;

const std::string kOutOfMemory = "mtlmerge: default.mtl left unchanged: out of memory\n";

// A run that takes this long has hung: a merge of these folders takes a
// fraction of a second, under Wine and sanitizers too.
constexpr int kHangSeconds = 60;

std::vector<std::string> FaultyTool() { return CommandWords("MTLMERGE_FAULTS_TOOL", MTLMERGE_FAULTS_BINARY); }

// A folder, what a run must print when it succeeds and what it leaves then.
struct Shape {
    std::vector<std::pair<std::string, Bytes>> files;
    std::string out;                     // the whole standard output of a successful run
    std::string err;                     // and its standard error
    int status = 0;                      // and its exit status
    Bytes merged;                        // default.mtl after it
    long mergedWithoutDefault = 0;       // the materials of the other libraries alone
    std::vector<std::string> arguments;  // of the program, a merge's when empty
    std::vector<std::string> command;    // the program with faults, mtlmerge's when empty
    Folder changed;                      // when not empty: what a successful run changes, instead of a merge's
    // The line of a run out of memory, which names default.mtl as the
    // folder spells it; and, where that is not "default.mtl", the line of a
    // run out of memory before the folder's listing told it otherwise.
    std::string outOfMemory = kOutOfMemory;
    std::string outOfMemoryUnlisted;
    bool asNobody = false;  // run as the unprivileged user
    // What the files need besides their bytes (an owner, a mode), done again
    // whenever they are put back.
    std::function<void(const TempFolder&)> prepare;
};

// Libraries of materials with a few parameters and textures, ids of each
// pack overlapping default.mtl's and the other packs'.
Library Pack(uint64_t first, uint64_t count, uint64_t step, uint32_t variant) {
    Library materials;
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t id = first + k * step;
        materials.push_back(MakeMaterial(id, variant, static_cast<int>(id % 4), static_cast<int>(id % 3)));
    }
    return materials;
}

// A folder whose merge holds enough (more than 4 MiB of winners, in several
// blocks) that its memory is given back on a thread of its own while
// default.mtl goes to the disk, and whose default.mtl comes in pieces; among
// its nineteen packs an empty library, a file that is no library, and, read
// first, one whose entry is larger than the 2 MiB read buffer, which grows.
Shape LargeShape() {
    Shape shape;
    Library base = Pack(1, 40000, 3, 0);
    std::vector<Library> read = {base};
    shape.files.emplace_back("default.mtl", BuildLibrary(base));
    shape.out = kBanner + LibraryLine("default.mtl", static_cast<long>(base.size()));
    for (int k = 0; k < 19; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.mtl", k);
        if (k == 7) {
            shape.files.emplace_back(name, BuildLibrary({}));
            shape.out += LibraryLine(name, 0);
            continue;
        }
        if (k == 11) {
            shape.files.emplace_back(name, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b', 'r', 'a', 'r', 'y'});
            continue;
        }
        Library pack = Pack(2 + 37 * static_cast<uint64_t>(k), 30, 11, static_cast<uint32_t>(k + 1));
        for (MaterialSpec& material : pack) {
            material.params.push_back({7, Bytes(5000, static_cast<unsigned char>(k))});
        }
        if (k == 18) {
            pack.back().params.push_back({8, Bytes(size_t{5} << 19, 0x18)});
        }
        read.push_back(pack);
        shape.files.emplace_back(name, BuildLibrary(pack));
        shape.out += LibraryLine(name, static_cast<long>(pack.size()));
    }
    shape.merged = Merged(read);
    shape.out += MergeLine(static_cast<long>(MergedMaterials(read).size()));
    shape.mergedWithoutDefault =
        static_cast<long>(MergedMaterials(std::vector<Library>(read.begin() + 1, read.end())).size());
    EXPECT_GT(shape.files.front().second.size(), size_t{5} << 20) << "default.mtl does not come in pieces";
    EXPECT_GT(shape.merged.size(), size_t{6} << 20) << "the merge is too small to be given back aside";
    return shape;
}

// The line of a run out of memory in a folder that spells default.mtl so.
std::string OutOfMemoryLine(const std::string& defaultOnDisk) {
    return "mtlmerge: " + defaultOnDisk + " left unchanged: out of memory\n";
}

// A folder one thread reads alone; its last library is large enough (over
// 64 KiB) that its buffer is kept for reuse. Its default.mtl is spelled
// `defaultName` (DEFAULT.MTL, say, which a case-sensitive folder may hold).
// With a broken pack between the two, which is named on stderr.
Shape SmallShape(const std::string& defaultName = "default.mtl", bool withBrokenPack = false) {
    Shape shape;
    Library base = Pack(1, 20, 2, 0);
    Library a = Pack(5, 10, 3, 1);
    Library b = Pack(30, 10, 1, 2);
    for (MaterialSpec& material : b) {
        material.params.push_back({9, Bytes(8000, 0x5A)});
    }
    shape.files = {{defaultName, BuildLibrary(base)}, {"p00.mtl", BuildLibrary(a)}, {"p01.mtl", BuildLibrary(b)}};
    if (withBrokenPack) {
        shape.files.emplace_back("p00x.mtl", LibraryBuilder().Header(0, 0, 58).Build());
        shape.err = "mtlmerge: p00x.mtl was left out: version 58, this tool reads 57\n";
        shape.status = 1;
    }
    shape.out = kBanner + LibraryLine("default.mtl", 20) + LibraryLine("p00.mtl", 10) + LibraryLine("p01.mtl", 10) +
                MergeLine(static_cast<long>(MergedMaterials({base, a, b}).size()));
    shape.merged = Merged({base, a, b});
    shape.mergedWithoutDefault = static_cast<long>(MergedMaterials({a, b}).size());
    shape.changed = {{defaultName, shape.merged},
                     {defaultName + ".bak", BuildLibrary(base)},
                     {defaultName + ".orig", BuildLibrary(base)}};
    shape.outOfMemory = OutOfMemoryLine(defaultName);
    shape.outOfMemoryUnlisted = defaultName != "default.mtl" ? kOutOfMemory : "";
    return shape;
}

// A --restore that puts the backup back and keeps the replaced file as the
// new backup, default.mtl spelled `defaultName`.
Shape RestoreShape(const std::string& defaultName = "default.mtl") {
    Shape shape;
    const Bytes current = BuildLibrary(Pack(1, 20, 2, 0));
    const Bytes backup = BuildLibrary(Pack(5, 6, 1, 3));
    const std::string backupName = defaultName + ".bak";
    shape.files = {{defaultName, current}, {backupName, backup}, {"p00.mtl", BuildLibrary(Pack(2, 4, 3, 1))}};
    shape.arguments = {"--restore"};
    shape.out =
        defaultName + " restored from " + backupName + " (6 materials); the replaced file is now " + backupName + ".\n";
    shape.changed = {{defaultName, backup}, {backupName, current}};
    shape.outOfMemory = OutOfMemoryLine(defaultName);
    shape.outOfMemoryUnlisted = defaultName != "default.mtl" ? kOutOfMemory : "";
    return shape;
}

// A --rebuild that merges the original with the one pack left, dropping
// what the replaced default.mtl held of a pack that is gone, and keeps the
// replaced file as the backup; default.mtl spelled `defaultName`.
Shape RebuildShape(const std::string& defaultName = "default.mtl") {
    Shape shape;
    const Library original = Pack(1, 20, 2, 0), a = Pack(5, 10, 3, 1), gone = Pack(100, 3, 1, 2);
    const Bytes current = Merged({original, a, gone});
    const std::string originalName = defaultName + ".orig";
    shape.files = {{defaultName, current}, {originalName, BuildLibrary(original)}, {"p00.mtl", BuildLibrary(a)}};
    shape.arguments = {"--rebuild"};
    shape.merged = Merged({original, a});
    shape.out = kBanner + LibraryLine(originalName, 20) + LibraryLine("p00.mtl", 10) +
                MergeLine(static_cast<long>(MergedMaterials({original, a}).size())) + "3 materials of the replaced " +
                defaultName + " are in no library here and were dropped; mtlmerge --restore puts them back.\n";
    shape.changed = {{defaultName, shape.merged}, {defaultName + ".bak", current}};
    shape.outOfMemory = OutOfMemoryLine(defaultName);
    shape.outOfMemoryUnlisted = defaultName != "default.mtl" ? kOutOfMemory : "";
    return shape;
}

// What the hooks counted in a run.
struct FaultReport {
    long long mainAllocations = 0;
    long long helperAllocations = 0;
    long long threads = 0;
    long long steps = 0;  // calls that open, link, rename, sync or remove a file
    bool struck = false;
    bool written = false;  // at exit
    bool loaded = false;   // the program was loaded: its static objects are made next
    bool started = false;  // main was entered
};

// A folder of the shape, ready for runs one after the other: the folder is
// put back as it was after each.
class Stage {
public:
    explicit Stage(const Shape& shape) : shape(shape) {
        for (const auto& [name, bytes] : shape.files) {
            folder.Write(name, bytes);
        }
        if (shape.prepare) {
            shape.prepare(folder);
        }
        if (shape.asNobody) {
            reports.GiveToNobody();
        }
        before = folder.Snapshot();
        after = before;
        if (!shape.changed.empty()) {
            for (const auto& [name, bytes] : shape.changed) {
                after[name] = bytes;
            }
            return;
        }
        if (shape.merged != before["default.mtl"]) {
            after["default.mtl.bak"] = before["default.mtl"];  // a changing merge keeps the old one
            if (before.count("default.mtl.orig") == 0) {
                after["default.mtl.orig"] = before["default.mtl"];  // and, the first time, the original
            }
        }
        after["default.mtl"] = shape.merged;
    }

    // Starts the faulty tool, or the command that `options` names.
    RunningTool Start(std::vector<std::string> environment, RunOptions options = {}) {
        environment.push_back("MTLMERGE_FAULT_REPORT=" + reports.PathOf("report"));
        std::remove(reports.PathOf("report").c_str());
        if (options.command.empty()) {
            options.command = shape.command.empty() ? FaultyTool() : shape.command;
        }
        options.arguments = shape.arguments;
        options.asNobody = shape.asNobody;
        options.environment = std::move(environment);
        options.timeoutSeconds = kHangSeconds;
        return StartTool(folder.Path(), options);
    }

    // Finishes the run: empty when it ended one of the two clean ways,
    // otherwise what was wrong.
    // `left`, when given, gets the folder as the run left it.
    std::string Finish(RunningTool& tool, FaultReport* report = nullptr, RunResult* result = nullptr,
                       Folder* left = nullptr) {
        RunResult run = FinishTool(tool);
        if (result != nullptr) {
            *result = run;
        }
        Folder now = folder.Snapshot();
        if (left != nullptr) {
            *left = now;
        }
        if (report != nullptr) {
            *report = ReadReport();
        }
        std::string wrong = Judge(run, now);
        if (now != before) {
            for (const auto& [name, bytes] : before) {
                if (now.count(name) == 0 || now[name] != bytes) {
                    folder.Write(name, bytes);
                }
            }
            for (const auto& [name, bytes] : now) {
                if (before.count(name) == 0) {
                    std::remove(folder.PathOf(name).c_str());
                }
            }
            if (shape.prepare) {
                shape.prepare(folder);
            }
        }
        return wrong;
    }

    std::string Run(std::vector<std::string> environment, FaultReport* report = nullptr, RunResult* result = nullptr,
                    RunOptions options = {}) {
        RunningTool tool = Start(std::move(environment), std::move(options));
        return Finish(tool, report, result);
    }

    // Succeeded, exactly as a run without faults does.
    bool Succeeded(const RunResult& run, const Folder& now) const {
        return run.exitStatus == shape.status && WithoutCarriageReturns(run.err) == shape.err && run.out == shape.out &&
               now == after;
    }

    const Folder& Before() const { return before; }

    const Shape& shape;

private:
    std::string Judge(const RunResult& run, const Folder& now) const {
        if (run.timedOut) {
            return "hung (killed after " + std::to_string(kHangSeconds) + " s)";
        }
        if (Succeeded(run, now)) {
            return "";
        }
        std::ostringstream wrong;
        // Whole lines of what a successful run prints, from its start: no
        // line twice.
        auto linesFromTheStart = [](const std::string& whole, const std::string& part) {
            return whole.compare(0, part.size(), part) == 0 && (part.empty() || part.back() == '\n');
        };
        // The lines of the libraries before, then the out-of-memory line.
        auto endsOutOfMemory = [&](const std::string& err, const std::string& line) {
            return !line.empty() && err.size() >= line.size() &&
                   err.compare(err.size() - line.size(), line.size(), line) == 0 &&
                   linesFromTheStart(shape.err, err.substr(0, err.size() - line.size()));
        };
        const std::string err = WithoutCarriageReturns(run.err);
        if (run.exitStatus == 1 &&
            (endsOutOfMemory(err, shape.outOfMemory) || endsOutOfMemory(err, shape.outOfMemoryUnlisted))) {
            bool prefix = linesFromTheStart(shape.out, run.out);
            if (prefix && now == before) {
                return "";
            }
            wrong << "out of memory, but " << (prefix ? "the folder changed" : "with other lines") << "; ";
        }
        wrong << "status " << run.exitStatus << ", signal " << run.signal << ", stderr \"" << run.err
              << "\", stdout ends \"" << run.out.substr(run.out.size() > 120 ? run.out.size() - 120 : 0) << "\""
              << (now == before  ? ""
                  : now == after ? ", default.mtl merged"
                                 : ", the folder changed");
        return wrong.str();
    }

    FaultReport ReadReport() const {
        FaultReport report;
        std::ifstream file(reports.PathOf("report"));
        std::string word;
        while (file >> word) {
            if (word == "allocations") {
                file >> report.mainAllocations >> report.helperAllocations;
            } else if (word == "threads") {
                file >> report.threads;
            } else if (word == "steps") {
                file >> report.steps;
            } else if (word == "struck") {
                int struck = 0;
                file >> struck;
                report.struck = struck != 0;
            }
            report.loaded = true;
            report.started = report.started || word != "loaded";
            report.written = report.written || (word != "loaded" && word != "started");
        }
        return report;
    }

    TempFolder folder;
    TempFolder reports;
    Folder before;
    Folder after;
};

// Points 1..dense, then `strided` more spread evenly up to a little past
// `total` (counts vary from run to run when threads share them).
std::vector<long long> Points(long long total, long long dense, long long strided) {
    std::vector<long long> points;
    long long end = total + total / 8 + 8;
    for (long long n = 1; n <= std::min(dense, end); ++n) {
        points.push_back(n);
    }
    long long step = std::max(1ll, (end - dense) / std::max(1ll, strided));
    for (long long n = dense + step; n <= end; n += step) {
        points.push_back(n);
    }
    return points;
}

// Fewer points where a run costs more.
long long PointBudget(long long points) {
    if (ToolRunsUnderWine()) {
        return points / 5;
    }
    return kSanitizedBuild ? points / 3 : points;
}

struct SweepMode {
    const char* name;
    const char* threads;  // whose allocations count: main, helpers, all
    long long repeats;    // 0: the one allocation fails; K: every K-th after it too
};

// Runs every point of the mode, a few runs at a time, and lists the points
// that did not end cleanly; counts how many runs the fault struck, and in
// how many the threads counted made at least as many allocations as the
// point (a run need not make as many as the probe did: where threads share
// the work, what each makes depends on how they were scheduled). For a
// folder that spells default.mtl otherwise: the last point whose line named
// it "default.mtl", before the listing, and the first that named it as the
// folder does (0: none).
struct SweepResult {
    std::vector<std::string> unclean;
    size_t runs = 0;
    size_t struck = 0;
    size_t reached = 0;
    size_t neverLoaded = 0;  // runs in which the program never ran, run again
    long long lastUnlisted = 0;
    long long firstSpelled = 0;
};

SweepResult Sweep(const Shape& shape, const SweepMode& mode, const std::vector<long long>& points) {
    constexpr size_t kAtOnce = 4;
    // A few points say what is wrong; more would only cost a minute each
    // when runs hang.
    constexpr size_t kEnoughUnclean = 3;
    std::vector<std::unique_ptr<Stage>> stages;
    for (size_t k = 0; k < kAtOnce; ++k) {
        stages.push_back(std::make_unique<Stage>(shape));
    }
    SweepResult result;
    for (size_t first = 0; first < points.size() && result.unclean.size() < kEnoughUnclean; first += kAtOnce) {
        auto environmentFor = [&mode](long long point) {
            return std::vector<std::string>{"MTLMERGE_FAULT_ALLOCATION=" + std::to_string(point),
                                            std::string("MTLMERGE_FAULT_ALLOCATION_ON=") + mode.threads,
                                            "MTLMERGE_FAULT_ALLOCATION_REPEATS=" + std::to_string(mode.repeats)};
        };
        std::vector<RunningTool> running;
        for (size_t k = 0; k < kAtOnce && first + k < points.size(); ++k) {
            running.push_back(stages[k]->Start(environmentFor(points[first + k])));
        }
        for (size_t k = 0; k < running.size(); ++k) {
            FaultReport report;
            RunResult run;
            std::string wrong = stages[k]->Finish(running[k], &report, &run);
            const long long point = points[first + k];
            // Wine at times ends a process under load before any of the
            // program's code has run (status 1, nothing said, not even the
            // hooks' first word): the program did not run, so neither did
            // the fault; the point is run again, and such runs are counted.
            for (int again = 0; ToolRunsUnderWine() && !report.loaded && again < 3; ++again) {
                ++result.neverLoaded;
                wrong = stages[k]->Run(environmentFor(point), &report, &run);
            }
            ++result.runs;
            result.struck += report.struck ? 1 : 0;
            const std::string counted = mode.threads;
            const long long made = (counted == "helpers" ? 0 : report.mainAllocations) +
                                   (counted == "main" ? 0 : report.helperAllocations);
            result.reached += made >= point ? 1 : 0;
            if (!wrong.empty()) {
                // What the hooks saw, which a run that ended early never says.
                const std::string seen = report.written
                                             ? "; the hooks counted " + std::to_string(report.mainAllocations) + " + " +
                                                   std::to_string(report.helperAllocations) + " allocations" +
                                                   (report.struck ? ", the fault struck" : ", the fault did not strike")
                                         : report.started ? "; main was entered, but the run never came to its exit"
                                         : report.loaded  ? "; the program was loaded, but main was never entered"
                                                          : "; the program was never loaded";
                result.unclean.push_back("allocation " + std::to_string(point) + ": " + wrong + seen);
            } else if (!shape.outOfMemoryUnlisted.empty()) {
                // Clean, so the out-of-memory line, if any, ends stderr.
                const std::string err = WithoutCarriageReturns(run.err);
                auto endsWith = [&err](const std::string& line) {
                    return err.size() >= line.size() && err.compare(err.size() - line.size(), line.size(), line) == 0;
                };
                if (endsWith(shape.outOfMemoryUnlisted)) {
                    result.lastUnlisted = std::max(result.lastUnlisted, point);
                } else if (endsWith(shape.outOfMemory) && (result.firstSpelled == 0 || point < result.firstSpelled)) {
                    result.firstSpelled = point;
                }
            }
        }
    }
    return result;
}

std::string Listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  " + line + "\n";
    }
    return text;
}

class AllocationSweep : public ::testing::Test {
protected:
    void SetUp() override {
        stage = std::make_unique<Stage>(shape);
        ASSERT_EQ(stage->Run({}, &probe), "") << "a run without faults";
        ASSERT_TRUE(probe.written) << "the faulty tool wrote no report";
        ASSERT_EQ(probe.threads, 1) << "the run gives its memory back on a thread of its own";
        // So that the C library makes no heap for it (the Windows run-time
        // has one heap for every thread, and sets a thread up in it).
        if (!ToolRunsUnderWine()) {
            EXPECT_EQ(probe.helperAllocations, 0) << "the thread that gives memory back allocates nothing";
        }
    }

    void ExpectCleanSweep(const SweepMode& mode, long long total) {
        std::vector<long long> points = Points(total, PointBudget(120), PointBudget(300));
        SweepResult result = Sweep(shape, mode, points);
        EXPECT_TRUE(result.unclean.empty()) << mode.name << ", of " << total << " allocations:\n"
                                            << Listed(result.unclean);
        // The fault strikes where the run made that many allocations (in the
        // count of all threads two of them may see the same sum, and one
        // sum go by unseen, so there most of them), and the sweep reaches
        // some: the points lie where the allocations are.
        EXPECT_TRUE(!result.unclean.empty() || (result.reached > 0 && result.struck * 4 >= result.reached * 3))
            << mode.name << ": struck in " << result.struck << " of " << result.reached
            << " runs that reached the point";
        std::printf(
            "%s: %zu runs over %lld allocations, %zu reached the point, the fault struck in %zu; %zu runs "
            "again where the program never ran\n",
            mode.name, result.runs, total, result.reached, result.struck, result.neverLoaded);
    }

    Shape shape = LargeShape();
    std::unique_ptr<Stage> stage;
    FaultReport probe;
};

TEST_F(AllocationSweep, OnAnyThread) {
    ExpectCleanSweep({"any thread, once", "all", 0}, probe.mainAllocations + probe.helperAllocations);
}

// Memory that stays short: after the first failure every allocation fails,
// or every 50th (the libraries read again for their lines then run out too,
// part of the way in).
TEST_F(AllocationSweep, ThatStaysShort) {
    if (ToolRunsUnderWine()) {
        // The Windows C++ run-time hands out its reserve for exceptions under
        // a lock that its thread library makes at its first use, which takes
        // memory: with none left at all, no exception can be thrown there.
        GTEST_SKIP() << "the Windows run-time cannot throw with no memory left";
    }
    long long total = probe.mainAllocations + probe.helperAllocations;
    ExpectCleanSweep({"any thread, then every allocation", "all", 1}, total);
    ExpectCleanSweep({"any thread, then every 50th", "all", 50}, total);
}

// Every allocation of a run on one thread fails in turn, once and (but under
// Wine) for good from then on: each run must succeed or be cleanly out of
// memory, and the fault must strike in every one.
void ExpectEveryAllocationClean(const Shape& shape, const char* name) {
    Stage stage(shape);
    FaultReport probe;
    ASSERT_EQ(stage.Run({}, &probe), "");
    ASSERT_EQ(probe.threads, 0) << "a small run gives its memory back on no thread of its own";
    // The Windows run-time cannot throw with no memory at all left (see
    // AllocationSweep.ThatStaysShort).
    std::vector<long long> repeatsTried = {0};
    if (!ToolRunsUnderWine()) {
        repeatsTried.push_back(1);
    }
    for (long long repeats : repeatsTried) {
        SweepResult result = Sweep(shape, {name, "all", repeats}, Points(probe.mainAllocations, 100000, 0));
        EXPECT_TRUE(result.unclean.empty()) << name << (repeats ? ", then every allocation" : ", once") << ":\n"
                                            << Listed(result.unclean);
        EXPECT_TRUE(!result.unclean.empty() || result.struck == static_cast<size_t>(probe.mainAllocations));
        // Once the folder is listed, its spelling is never forgotten.
        if (!shape.outOfMemoryUnlisted.empty()) {
            EXPECT_GT(result.firstSpelled, 0) << name << ": no line names default.mtl as the folder spells it";
            EXPECT_TRUE(result.firstSpelled == 0 || result.lastUnlisted < result.firstSpelled)
                << name << ": allocation " << result.lastUnlisted << " forgets the spelling allocation "
                << result.firstSpelled << " knew";
        }
    }
}

// One thread alone: every allocation of a small folder, also of one that
// spells default.mtl otherwise, whose out-of-memory line names it so.
TEST(AllocationSweepAlone, EveryAllocationOfASmallFolder) {
    for (const char* defaultName : {"default.mtl", "DEFAULT.MTL"}) {
        SCOPED_TRACE(defaultName);
        Shape shape = SmallShape(defaultName, true);
        ExpectEveryAllocationClean(shape, "small folder");
    }
}

// mtlinfo too, in its folder view and its conflicts: it says all it says without
// faults, or the lines it had said and then "mtlinfo: out of memory",
// status 1; never an abort. (Its build with faults is a Linux program.)
TEST(AllocationSweepAlone, EveryAllocationOfMtlinfo) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "mtlinfo is built with faults for Linux alone";
    }
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{}, {"--conflicts"}}) {
        const char* name = arguments.empty() ? "mtlinfo" : "mtlinfo --conflicts";
        SCOPED_TRACE(name);
        Shape shape = SmallShape();
        shape.command = {MTLINFO_FAULTS_BINARY};
        shape.arguments = arguments;
        shape.outOfMemory = "mtlinfo: out of memory\n";
        shape.changed = {shape.files.front()};  // the same bytes: nothing changes
        TempFolder reference;
        for (const auto& [file, bytes] : shape.files) {
            reference.Write(file, bytes);
        }
        RunOptions options;
        options.command = {MTLINFO_BINARY};
        options.arguments = arguments;
        RunResult expected = RunTool(reference.Path(), options);
        ASSERT_EQ(expected.err, "");
        shape.out = expected.out;
        shape.status = expected.exitStatus;
        ExpectEveryAllocationClean(shape, name);
    }
}

// Every allocation of a --restore: it puts the backup back and keeps the
// replaced file as the new backup, or it is cleanly out of memory with both
// files as they were.
TEST(AllocationSweepAlone, EveryAllocationOfARestore) {
    for (const char* defaultName : {"default.mtl", "DEFAULT.MTL"}) {
        SCOPED_TRACE(defaultName);
        Shape shape = RestoreShape(defaultName);
        ExpectEveryAllocationClean(shape, "restore");
    }
}

// Every allocation of a --rebuild: it replaces default.mtl with the merge
// of the original and the packs there, or it is cleanly out of memory with
// every file as it was.
TEST(AllocationSweepAlone, EveryAllocationOfARebuild) {
    for (const char* defaultName : {"default.mtl", "DEFAULT.MTL"}) {
        SCOPED_TRACE(defaultName);
        Shape shape = RebuildShape(defaultName);
        ExpectEveryAllocationClean(shape, "rebuild");
    }
}

// Every allocation of a merge whose old default.mtl may not be linked, so
// that the backup is a copy of it: run as user 65534, whom
// protected_hardlinks keeps from linking root's set-user-id file that it may
// write. Out of memory while the copy is made leaves no copy behind.
TEST(AllocationSweepAlone, EveryAllocationOfAMergeThatCopiesTheOldLibrary) {
    if (ToolRunsUnderWine() || !CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    }
    if (!LinksAreProtected()) {
        GTEST_SKIP() << "the kernel lets anyone link any file here";
    }
    Shape shape = SmallShape();
    shape.asNobody = true;
    shape.prepare = [](const TempFolder& folder) {
        ASSERT_EQ(chown(folder.PathOf("default.mtl").c_str(), 0, 0), 0);
        folder.SetMode("default.mtl", 04666);
        folder.GiveToNobody();
    };
    ExpectEveryAllocationClean(shape, "merge copying the old library");
}

// The thread that gives a large run's memory back cannot be started, for any
// reason the system gives: the memory goes at the end, and nothing else
// changes.
TEST(ThreadCreation, WithoutTheThreadThatGivesMemoryBackNothingChanges) {
    Shape shape = LargeShape();
    Stage stage(shape);
    FaultReport probe;
    ASSERT_EQ(stage.Run({}, &probe), "");
    ASSERT_EQ(probe.threads, 1);
    for (int error : {EAGAIN, ENOMEM, EPERM}) {
        SCOPED_TRACE(::testing::Message() << "error " << error);
        FaultReport report;
        RunResult run;
        std::string wrong = stage.Run(
            {"MTLMERGE_FAULT_THREAD=1", "MTLMERGE_FAULT_THREAD_ERROR=" + std::to_string(error)}, &report, &run);
        EXPECT_EQ(wrong, "");
        EXPECT_TRUE(report.struck);
        // Clean, and no failure at all: out of memory is not the answer.
        EXPECT_EQ(run.exitStatus, 0) << run.err;
    }
}

// The system lacks the memory to list the folder, to open a library or to
// read it, or to create the temporary file: that is running out of memory,
// never an empty folder, a library left out without a word or a file that
// could not be made. The lines are those of the libraries before.
TEST(LackOfMemory, ListingReadingOrCreatingAFile) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "the system calls of the Windows build cannot be made to fail";
    }
    struct Case {
        const char* fault;
        int linesBefore;  // lines of a successful run that show after the banner; -1: all
    };
    const Case cases[] = {
        {"listing", 0},      {"open:default.mtl", 0}, {"read:default.mtl", 0}, {"open:p00.mtl", 1},
        {"read:p00.mtl", 1}, {"open:p01.mtl", 2},     {"read:p01.mtl", 2},     {"create:default.mtl.", -1},
    };
    for (bool large : {false, true}) {
        Shape shape = large ? LargeShape() : SmallShape();
        Stage stage(shape);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.fault << (large ? ", large folder" : ", small folder"));
            FaultReport report;
            RunResult run;
            EXPECT_EQ(stage.Run({std::string("MTLMERGE_FAULT_LACK_OF_MEMORY=") + c.fault}, &report, &run), "");
            EXPECT_TRUE(report.struck);
            // Not only clean: exactly the lines before, then out of memory.
            std::string lines = kBanner;
            std::istringstream all(shape.out.substr(kBanner.size()));
            std::string line;
            for (int k = 0; k < c.linesBefore && std::getline(all, line); ++k) {
                lines += line + "\n";
            }
            EXPECT_EQ(run.out, c.linesBefore < 0 ? shape.out : lines);
            EXPECT_EQ(run.err, kOutOfMemory);
            EXPECT_EQ(run.exitStatus, 1);
        }
    }
    // A restore: reading the backup, or creating the file it becomes.
    Shape shape = RestoreShape();
    Stage stage(shape);
    for (const char* fault : {"open:default.mtl.bak", "read:default.mtl.bak", "create:default.mtl."}) {
        SCOPED_TRACE(::testing::Message() << fault << ", --restore");
        FaultReport report;
        RunResult run;
        EXPECT_EQ(stage.Run({std::string("MTLMERGE_FAULT_LACK_OF_MEMORY=") + fault}, &report, &run), "");
        EXPECT_TRUE(report.struck);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kOutOfMemory);
        EXPECT_EQ(run.exitStatus, 1);
    }
}

// A read that fails for another reason is no lack of memory, and it is named
// in the system's words, whichever they are: default.mtl read in pieces, or
// in one.
TEST(SystemCallFaults, AFailedReadOfTheDefaultLibraryGivesTheSystemsReason) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "the system calls of the Windows build cannot be made to fail";
    }
    for (bool large : {false, true}) {
        Shape shape = large ? LargeShape() : SmallShape();
        Stage stage(shape);
        const std::string defaultLine = LibraryLine("default.mtl", large ? 40000 : 20);
        std::string out = shape.out.substr(0, shape.out.rfind("\nMerging"));
        out.erase(out.find(defaultLine), defaultLine.size());
        out += MergeLine(shape.mergedWithoutDefault);
        for (int error : {EIO, EINVAL, EACCES}) {
            SCOPED_TRACE(::testing::Message() << std::strerror(error) << (large ? ", large folder" : ", small folder"));
            FaultReport report;
            RunResult run;
            Folder left;
            RunningTool tool = stage.Start({"MTLMERGE_FAULT_LACK_OF_MEMORY=read:default.mtl",
                                            "MTLMERGE_FAULT_SYSTEM_ERROR=" + std::to_string(error)});
            stage.Finish(tool, &report, &run, &left);
            EXPECT_TRUE(report.struck);
            EXPECT_EQ(run.out, out);
            EXPECT_EQ(run.err, "mtlmerge: default.mtl left unchanged: it cannot be read: " +
                                   std::string(std::strerror(error)) + "\n");
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(left, stage.Before());
        }
    }
}

// A folder sync that fails once default.mtl is replaced is told also when
// memory runs out as the line is made: then without the system's words,
// which took the memory, never with an empty reason. Every allocation from
// one on fails, the folder's sync (the run's last fsync) fails with EIO.
TEST(SystemCallFaults, AFolderSyncThatFailsIsToldWhenMemoryRunsOut) {
    if (ToolRunsUnderWine() || kSanitizedBuild) {
        GTEST_SKIP() << "injects into the system calls of a plain Linux binary";
    }
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is needed";
    const Shape shape = SmallShape();
    Stage stage(shape);
    TempFolder logs;
    FaultReport probe;
    RunOptions counting;
    counting.runner = {"strace", "-f", "-qq", "-o", logs.PathOf("fsync"), "-e", "trace=fsync"};
    ASSERT_EQ(stage.Run({}, &probe, nullptr, counting), "");
    std::ifstream log(logs.PathOf("fsync"));
    size_t syncs = 0;
    for (std::string line; std::getline(log, line);) {
        syncs += line.find("fsync(") != std::string::npos ? 1 : 0;
    }
    ASSERT_GT(syncs, 0u);
    const std::string notSynced =
        "mtlmerge: default.mtl was replaced, but the folder could not be synced, so the change may not survive a crash";
    RunOptions failing;
    failing.runner = {"strace",      "-f",        "-qq",
                      "-o",          "/dev/null", "-e",
                      "trace=fsync", "-e",        "inject=fsync:error=EIO:when=" + std::to_string(syncs)};
    // The line with the system's words takes a few allocations more than a
    // run whose sync succeeds.
    size_t withReason = 0, withoutReason = 0;
    for (long long point = 1; point <= probe.mainAllocations + probe.helperAllocations + 40; ++point) {
        RunResult run;
        Folder left;
        RunningTool tool = stage.Start(
            {"MTLMERGE_FAULT_ALLOCATION=" + std::to_string(point), "MTLMERGE_FAULT_ALLOCATION_REPEATS=1"}, failing);
        stage.Finish(tool, nullptr, &run, &left);
        if (run.err.rfind(notSynced, 0) != 0) {
            continue;  // out of memory before the replacement, which the sweeps judge
        }
        SCOPED_TRACE(::testing::Message() << "allocation " << point);
        EXPECT_EQ(run.out, shape.out);
        EXPECT_TRUE(run.err == notSynced + ": Input/output error\n" || run.err == notSynced + "\n") << run.err;
        (run.err == notSynced + "\n" ? withoutReason : withReason) += 1;
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(left.at("default.mtl"), shape.merged);
    }
    EXPECT_GT(withoutReason, 0u) << "memory never ran out as the line was made";
    EXPECT_GT(withReason, 0u);
}

// A replacement done anyway, the new default.mtl in place and the old file
// kept under its second name (its rename to the backup fails, and so does
// putting it back), is told as done also when memory runs out as its line
// is made: then without where the old file is and the system's words, which
// took the memory, but never as "left unchanged". Every allocation from one
// on fails; the folder has its original already, so that the renames are
// the exchange, the rename to the backup and the exchange back.
TEST(SystemCallFaults, AReplacementDoneAnywayIsToldWhenMemoryRunsOut) {
    if (ToolRunsUnderWine() || kSanitizedBuild) {
        GTEST_SKIP() << "injects into the system calls of a plain Linux binary";
    }
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is needed";
    Shape shape = SmallShape();
    const Bytes base = shape.files.front().second;
    shape.files.emplace_back("default.mtl.orig", base);
    shape.changed = {{"default.mtl", shape.merged}, {"default.mtl.bak", base}};
    Stage stage(shape);
    FaultReport probe;
    ASSERT_EQ(stage.Run({}, &probe), "");
    RunOptions failing;
    failing.runner = {"strace",
                      "-f",
                      "-qq",
                      "-o",
                      "/dev/null",
                      "-e",
                      "trace=rename,renameat2",
                      "-e",
                      "inject=rename:error=EIO",
                      "-e",
                      "inject=renameat2:error=EIO:when=2"};
    const std::string replaced =
        "mtlmerge: default.mtl was replaced, but the old one could not be kept as default.mtl.bak";
    size_t withReason = 0, withoutReason = 0;
    for (long long point = 1; point <= probe.mainAllocations + probe.helperAllocations + 40; ++point) {
        SCOPED_TRACE(::testing::Message() << "allocation " << point);
        RunResult run;
        Folder left;
        RunningTool tool = stage.Start(
            {"MTLMERGE_FAULT_ALLOCATION=" + std::to_string(point), "MTLMERGE_FAULT_ALLOCATION_REPEATS=1"}, failing);
        stage.Finish(tool, nullptr, &run, &left);
        const std::string err = WithoutCarriageReturns(run.err);
        if (left.count("default.mtl") == 0 || left.at("default.mtl") != shape.merged) {
            EXPECT_EQ(err, kOutOfMemory) << "nothing was replaced";
            continue;
        }
        ASSERT_EQ(err.rfind(replaced, 0), 0u) << err;
        const std::string rest = err.substr(replaced.size());
        if (rest == "\n") {
            ++withoutReason;
        } else {
            EXPECT_EQ(rest.rfind(": Input/output error; it is in default.mtl.bak.", 0), 0u) << err;
            ++withReason;
        }
        EXPECT_EQ(run.out, shape.out);
        EXPECT_EQ(run.exitStatus, 1);
    }
    EXPECT_GT(withoutReason, 0u) << "memory never ran out as the line was made";
    EXPECT_GT(withReason, 0u);
}

// A run killed (SIGKILL: nothing can be done about it) at any of its steps
// on files, a merge, a restore or a rebuild, and then a run that completes:
// after it, default.mtl.bak holds the file the last completed change
// replaced, as if the killed run had either not begun or ended, and the
// original is the one the first replacing merge kept, never changed. The
// killed run's change is complete once its new file has the name
// default.mtl; what it left undone then (the old file under its second
// name), the next run does first. An original given its name before the
// kill is the one the run would have kept.
TEST(KilledRuns, NoKillLosesTheStepBack) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "the Windows build's calls cannot be made to kill it";
    }
    const Library base = Pack(1, 20, 2, 0), older = Pack(5, 6, 1, 3), original = Pack(3, 9, 4, 5);
    const Library a = Pack(2, 4, 3, 1), b = Pack(40, 5, 1, 2);
    const Bytes baseBytes = BuildLibrary(base), olderBytes = BuildLibrary(older),
                originalBytes = BuildLibrary(original);
    // What each library that can be default.mtl holds, to merge again.
    std::map<Bytes, Library> libraryOf;
    for (const Library& library : {base, older, original}) {
        libraryOf[BuildLibrary(library)] = library;
        libraryOf[Merged({library, a, b})] = MergedMaterials({library, a, b});
    }
    enum class Kind { Merge, Restore, Rebuild };
    struct Model {
        Bytes current, backup;
        bool hasOriginal = false;
        Bytes original;
    };
    // What a completed run makes of the folder.
    auto completed = [&](const Model& before, Kind kind) {
        Model after = before;
        if (kind == Kind::Restore) {
            if (before.current != before.backup) {
                after.current = before.backup;
                after.backup = before.current;
            }
            return after;
        }
        const Bytes& from = kind == Kind::Rebuild ? before.original : before.current;
        Bytes merged = Merged({libraryOf.at(from), a, b});
        if (merged != before.current) {
            after.current = merged;
            after.backup = before.current;
            if (kind == Kind::Merge && !before.hasOriginal) {
                after.hasOriginal = true;
                after.original = before.current;
            }
        }
        return after;
    };
    auto argumentsOf = [](Kind kind) {
        return kind == Kind::Restore   ? std::vector<std::string>{"--restore"}
               : kind == Kind::Rebuild ? std::vector<std::string>{"--rebuild"}
                                       : std::vector<std::string>{};
    };
    auto nameOf = [](Kind kind) {
        return kind == Kind::Restore ? "a restore" : kind == Kind::Rebuild ? "a rebuild" : "a merge";
    };
    // A folder without an original, where a merge keeps one, and one with.
    for (bool withOriginal : {false, true}) {
        Folder start = {{"default.mtl", baseBytes},
                        {"default.mtl.bak", olderBytes},
                        {"p00.mtl", BuildLibrary(a)},
                        {"p01.mtl", BuildLibrary(b)}};
        Model first = {baseBytes, olderBytes, false, {}};
        if (withOriginal) {
            start["default.mtl.orig"] = originalBytes;
            first.hasOriginal = true;
            first.original = originalBytes;
        }
        std::vector<Kind> kinds = {Kind::Merge, Kind::Restore};
        if (withOriginal) {
            kinds.push_back(Kind::Rebuild);
        }
        for (Kind killedKind : kinds)
            for (Kind nextKind : kinds) {
                // The steps of a run that is not killed.
                TempFolder probeFolder, reports;
                for (const auto& [name, bytes] : start) {
                    probeFolder.Write(name, bytes);
                }
                RunOptions probe;
                probe.command = FaultyTool();
                for (const std::string& argument : argumentsOf(killedKind)) {
                    probe.command.push_back(argument);
                }
                probe.environment = {"MTLMERGE_FAULT_REPORT=" + reports.PathOf("report")};
                ASSERT_EQ(RunTool(probeFolder.Path(), probe).exitStatus, 0);
                long long steps = 0;
                {
                    std::ifstream report(reports.PathOf("report"));
                    for (std::string word; report >> word;) {
                        if (word == "steps") {
                            report >> steps;
                        }
                    }
                }
                ASSERT_GT(steps, 5);
                for (long long killAt = 1; killAt <= steps; ++killAt) {
                    SCOPED_TRACE(::testing::Message() << (withOriginal ? "with an original, " : "without an original, ")
                                                      << nameOf(killedKind) << " killed at step " << killAt << " of "
                                                      << steps << ", then " << nameOf(nextKind));
                    TempFolder folder;
                    for (const auto& [name, bytes] : start) {
                        folder.Write(name, bytes);
                    }
                    RunOptions killed = probe;
                    killed.environment = {"MTLMERGE_FAULT_KILL_AT=" + std::to_string(killAt)};
                    killed.timeoutSeconds = kHangSeconds;
                    RunResult run = RunTool(folder.Path(), killed);
                    ASSERT_EQ(run.signal, SIGKILL) << "status " << run.exitStatus << ", " << run.err;
                    Model model = first;
                    Folder seen = folder.Snapshot();
                    if (!model.hasOriginal && seen.count("default.mtl.orig") != 0) {
                        // Given its name before the run died: the file it was to replace.
                        ASSERT_EQ(seen["default.mtl.orig"], baseBytes) << "an original that is not the replaced file";
                        model.hasOriginal = true;
                        model.original = baseBytes;
                    }
                    // Its change is made once default.mtl is its new file.
                    const Bytes now = seen["default.mtl"];
                    if (now != baseBytes) {
                        model = completed(model, killedKind);
                        ASSERT_EQ(now, model.current) << "default.mtl is neither the old library nor the new one";
                    }
                    RunOptions next;
                    next.timeoutSeconds = kHangSeconds;
                    next.arguments = argumentsOf(nextKind);
                    RunResult after = RunTool(folder.Path(), next);
                    EXPECT_EQ(after.exitStatus, 0) << after.err;
                    EXPECT_EQ(after.err, "");
                    model = completed(model, nextKind);
                    seen = folder.Snapshot();
                    EXPECT_EQ(seen["default.mtl"], model.current);
                    EXPECT_EQ(seen["default.mtl.bak"], model.backup) << "the step back is lost";
                    EXPECT_EQ(seen.count("default.mtl.orig"), model.hasOriginal ? 1u : 0u);
                    if (model.hasOriginal) {
                        EXPECT_EQ(seen["default.mtl.orig"], model.original) << "the original changed";
                    }
                    EXPECT_EQ(seen["p00.mtl"], start.at("p00.mtl"));
                    EXPECT_EQ(seen["p01.mtl"], start.at("p01.mtl"));
                    // What stays besides: the killed run's files from before it
                    // replaced anything, until they are an hour old.
                    for (const auto& [name, bytes] : seen) {
                        if (start.count(name) == 0 && name != "default.mtl.orig") {
                            EXPECT_EQ(now, baseBytes) << name << " stays, though its run had replaced default.mtl";
                        }
                    }
                }
            }
    }
}

// Under limits on its address space, from a few MiB to 1 GiB, the shipped
// program: every run ends cleanly, never hangs, and once it succeeds it
// succeeds under every larger limit. The thread that gives a large run's
// memory back never needs more: under each limit where the run succeeds
// without it (it could not be started), it succeeds with it.
class AddressSpaceSweep : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitizedBuild || ToolRunsUnderWine()) {
            GTEST_SKIP() << "an address-space limit needs a plain Linux binary";
        }
    }

    // The limits, from `first` to `last`, each `step` times the one before.
    static std::vector<long long> Limits(long long first, long long last, double step) {
        std::vector<long long> limits;
        for (double limit = static_cast<double>(first); limit < static_cast<double>(last); limit *= step) {
            limits.push_back(static_cast<long long>(limit) & ~4095ll);
        }
        limits.push_back(last);
        return limits;
    }

    // Whether the run under each limit succeeded; every run must end one of
    // the two clean ways.
    static std::vector<bool> Outcomes(const Shape& shape, const std::vector<long long>& limits, const char* what,
                                      const std::vector<std::string>& command,
                                      const std::vector<std::string>& environment) {
        Stage stage(shape);
        std::vector<bool> succeeded;
        for (long long limit : limits) {
            RunOptions options;
            options.command = command;
            options.memoryLimit = limit;
            RunResult run;
            EXPECT_EQ(stage.Run(environment, nullptr, &run, options), "") << what << " under " << limit << " bytes";
            succeeded.push_back(run.exitStatus == 0);
        }
        return succeeded;
    }

    // With `shipped`, the shipped program too, and not only the faulty one.
    static void ExpectMoreMemoryNeverHurts(const Shape& shape, const std::vector<long long>& limits, bool shippedToo,
                                           const std::vector<std::string>& environment = {}) {
        std::vector<bool> shipped = shippedToo ? Outcomes(shape, limits, "the shipped tool",
                                                          CommandWords("MTLMERGE_TOOL", MTLMERGE_BINARY), environment)
                                               : std::vector<bool>();
        // Without the thread, which could not be started, against with it:
        // the faulty tool is the same program in both.
        std::vector<std::string> failingThreads = environment;
        failingThreads.push_back("MTLMERGE_FAULT_THREAD=1");
        std::vector<bool> alone = Outcomes(shape, limits, "without its thread", FaultyTool(), failingThreads);
        std::vector<bool> helped = Outcomes(shape, limits, "with its thread", FaultyTool(), environment);
        auto firstSuccess = [&limits](const std::vector<bool>& succeeded) {
            for (size_t k = 0; k < succeeded.size(); ++k) {
                if (succeeded[k]) {
                    return limits[k];
                }
            }
            return 0ll;
        };
        for (const auto& [what, succeeded] :
             {std::pair{"the shipped tool", &shipped}, std::pair{"without its thread", &alone},
              std::pair{"with its thread", &helped}}) {
            if (succeeded->empty()) {
                continue;
            }
            ASSERT_TRUE(succeeded->back()) << what << " fails under " << limits.back() << " bytes";
            EXPECT_FALSE(succeeded->front())
                << what << " succeeds under " << limits.front() << " bytes: no limit tried";
            for (size_t k = 1; k < succeeded->size(); ++k) {
                EXPECT_TRUE(!(*succeeded)[k - 1] || (*succeeded)[k])
                    << what << " succeeds under " << limits[k - 1] << " bytes and fails under " << limits[k];
            }
            std::printf("%s: succeeds from %lld bytes on\n", what, firstSuccess(*succeeded));
        }
        for (size_t k = 0; k < limits.size(); ++k) {
            EXPECT_TRUE(!alone[k] || helped[k])
                << "without its thread the run succeeds under " << limits[k] << " bytes, with it it fails";
        }
    }
};

// 34 libraries, default.mtl of about 1.7 MB: many small records.
TEST_F(AddressSpaceSweep, ManyRecords) {
    Shape shape;
    Library base = Pack(1, 11000, 2, 0);
    std::vector<Library> read = {base};
    shape.files.emplace_back("default.mtl", BuildLibrary(base));
    shape.out = kBanner + LibraryLine("default.mtl", static_cast<long>(base.size()));
    for (int k = 0; k < 33; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.mtl", k);
        Library pack = Pack(3 + 101 * static_cast<uint64_t>(k), 200, 7, static_cast<uint32_t>(k + 1));
        read.push_back(pack);
        shape.files.emplace_back(name, BuildLibrary(pack));
        shape.out += LibraryLine(name, static_cast<long>(pack.size()));
    }
    shape.merged = Merged(read);
    shape.out += MergeLine(static_cast<long>(MergedMaterials(read).size()));
    ASSERT_GT(shape.files.front().second.size(), size_t{1500000});
    ExpectMoreMemoryNeverHurts(shape, Limits(4 << 20, 1 << 30, 1.1), true);
}

// Three packs of one material of 30 MiB each: the read buffer grows to hold
// each, and each winner's copy is a block of its own.
TEST_F(AddressSpaceSweep, LargeRecords) {
    Shape shape;
    Library base = Range(1, 50, 0);
    std::vector<Library> read = {base};
    shape.files.emplace_back("default.mtl", BuildLibrary(base));
    shape.out = kBanner + LibraryLine("default.mtl", 50);
    for (int k = 0; k < 3; ++k) {
        MaterialSpec material = MakeMaterial(1000 + static_cast<uint64_t>(k), static_cast<uint32_t>(k), 1, 1);
        material.params[0].values.assign(size_t{30} << 20, static_cast<unsigned char>(k + 1));
        std::string name = "big" + std::to_string(k) + ".mtl";
        read.push_back({material});
        shape.files.emplace_back(name, BuildLibrary({material}));
        shape.out += LibraryLine(name, 1);
    }
    shape.merged = Merged(read);
    shape.out += MergeLine(static_cast<long>(MergedMaterials(read).size()));
    // The shipped program's limits are those of the faulty one; that the
    // shipped one keeps to them shows on the other folders.
    ExpectMoreMemoryNeverHurts(shape, Limits(48 << 20, 512 << 20, 1.15), false);
}

// The benchmark folders, whose merges write 18 MB ("wide": 40 packs over a
// default.mtl of 50,000) and 8 MB ("many": 5,000 packs of 8), from 4 MiB to
// 1 GiB.
TEST_F(AddressSpaceSweep, BenchmarkFolders) {
    for (const char* name : {"wide", "many"}) {
        SCOPED_TRACE(name);
        Shape shape;
        shape.out = kBanner;
        MaterialMap map;
        size_t others = 0;
        for (BenchFile& file : BenchFolder(name)) {
            int32_t count = 0;
            ASSERT_TRUE(Merge(map, file.bytes, &count));
            shape.out += LibraryLine(file.name, count);
            others += file.name != "default.mtl" ? 1 : 0;
            shape.files.emplace_back(file.name, std::move(file.bytes));
        }
        ASSERT_GT(others, 0u);
        shape.out += MergeLine(static_cast<long>(map.size()));
        shape.merged = WrittenBytes(map);
        if (shape.files.front().first != "default.mtl") {
            // The first merge of a folder without one: its original is a
            // library of no materials.
            shape.changed = {{"default.mtl", shape.merged}, {"default.mtl.orig", BuildLibrary({})}};
        }
        ExpectMoreMemoryNeverHurts(shape, Limits(4 << 20, 1 << 30, 1.2), true);
    }
}

}  // namespace
