// Uploading 100 segments of 30 s (about 360 KB each, 50 per track) to the reference archive server
// on loopback: Quorel's upload worker against one curl process sending the same requests (the
// metadata, then every segment with the same headers) over one reused connection. Also measured:
// the time from a segment being published (manifest saved, worker kicked) to the server's
// confirmation, while the worker is otherwise idle.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <vector>

#include "archive_http/archive_client.h"
#include "core/recording/uuid_v7.h"
#include "core/storage/manifest_store.h"
#include "core/upload/archive_payload.h"
#include "core/upload/upload_worker.h"
#include "core/util/sha256.h"

namespace {

using namespace quorel;
using Clock = std::chrono::steady_clock;

// Benchmarks the upload worker against curl by sharing one reference server, one scratch folder
// and a generator of recordings on disk. `server()` starts the server process on first use and
// learns its URL from its output, and `scratch()` makes one temporary folder that `main` deletes
// at the end. Each benchmark writes a recording with `makeRecording`, then either starts an
// `UploadWorker`, whose summary callback wakes the waiting thread through a `Completion`, or
// writes a curl config and runs curl through the shell. Wall and CPU times are collected in the
// global maps, and `main` prints their medians side by side.
constexpr int kSegmentsPerTrack = 50;
// With two tracks of 50 segments each, one recording is 100 segments of 360,000 bytes, about 36 MB
// in all.
constexpr std::size_t kSegmentBytes = 360'000;
const std::string kKey = "bench-key";

// Every repetition's time in seconds, by benchmark, for the side-by-side figure at the end.
std::map<std::string, std::vector<double>> times;
// The same for the client's CPU time: the worker's threads, or the curl process (with its shell).
std::map<std::string, std::vector<double>> cpuTimes;

// CPU seconds (user + system) of this process (`who` RUSAGE_SELF) or of its waited-for children
// (RUSAGE_CHILDREN).
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    // Each `timeval` becomes fractional seconds, so 1 s and 250000 µs gives 1.25.
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The vector is taken by value, so sorting leaves the caller's order alone. An odd count gives the
// middle value, and an even count averages the two middle ones, so {1,2,3,4} gives 2.5. `main`
// calls it only after checking that the time vectors are non-empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The static is set on the first call: `mkdtemp` replaces the XXXXXX and creates the folder. Every
// later call returns that same path.
std::filesystem::path scratch() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorel-upload-bench-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

// The reference server, started once for the whole run and ended by its process id.
class Server {
  public:
    Server() {
        // The key file is written before the fork so that the server can read it through
        // `--key-file`. The clients send the same `kKey`.
        std::ofstream(scratch() / "key") << kKey << "\n";
        int out[2];
        // If the pipe cannot be made, `url_` stays empty, and every benchmark then skips with an
        // error.
        if (::pipe(out) != 0) return;
        const std::vector<std::string> arguments = {QUOREL_ARCHIVE_SERVER_BINARY,
                                                    "--listen",
                                                    "127.0.0.1:0",
                                                    "--storage",
                                                    (scratch() / "server").string(),
                                                    "--key-file",
                                                    (scratch() / "key").string(),
                                                    "--log",
                                                    (scratch() / "server.log").string()};
        // In the child, stdout goes to the pipe's write end. `_exit(127)` ends it if `execv`
        // fails, without running the parent's exit handlers.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            return;
        }
        pipe_ = ::fdopen(out[0], "r");
        char line[256];
        // The server was told to listen on port 0, so the port it actually chose is learned only
        // from this output line. Reading stops at the first match; with no match, `url_` stays
        // empty.
        const std::regex listening("listening on (http://127\\.0\\.0\\.1:\\d+)");
        std::cmatch match;
        while (pipe_ && std::fgets(line, sizeof line, pipe_)) {
            if (std::regex_search(line, match, listening)) {
                url_ = match[1];
                break;
            }
        }
    }
    // Runs at static destruction after `main` returns: SIGTERM, then `waitpid` to reap the child.
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pipe_) std::fclose(pipe_);
    }
    const std::string& url() const { return url_; }

  private:
    pid_t pid_ = -1;
    FILE* pipe_ = nullptr;
    std::string url_;
};

Server& server() {
    // A function-local static, so the first benchmark that calls it starts the server and all
    // three benchmarks share it.
    static Server instance;
    return instance;
}

// A finished recording with 50 segments per track of random bytes, under a fresh id.
RecordingManifest makeRecording(const std::filesystem::path& root, int segmentsPerTrack,
                                CaptureStatus status) {
    // The fixed seed makes the bytes repeat from run to run, and being static, each later
    // recording continues the sequence instead of repeating it.
    static std::mt19937 random(7);
    const std::string id = UUIDv7::string(nowTimestamp());
    RecordingManifest m(id, "Upload benchmark", nowTimestamp(), MonotonicStart(1, true, 0),
                        {Track(Track::Kind::microphone, "microphone",
                               AudioFormat::aac(1, 48000, 96000), 48000, DeviceRef{"Mic", "mic"}),
                         Track(Track::Kind::system, "system", AudioFormat::aac(2, 48000, 96000),
                               48000, std::nullopt)});
    std::string bytes(kSegmentBytes, '\0');
    for (Track& track : m.tracks) {
        std::filesystem::create_directories(root / id / track.file);
        for (int i = 0; i < segmentsPerTrack; ++i) {
            for (auto& b : bytes) b = static_cast<char>(random());
            char name[32];
            std::snprintf(name, sizeof name, "%06d.m4a", i);
            const std::string file = track.file + "/" + name;
            std::ofstream(root / id / file, std::ios::binary) << bytes;
            // 1,440,000 frames is 30 s at the tracks' 48000 Hz. Segment 2, for example, starts at
            // frame 2,880,000 and at 60,000 ms. The hash is over the same bytes just written to
            // the file.
            track.segments.push_back({i, file, i * 1'440'000LL, 1'440'000, i * 30'000LL, 30'000,
                                      static_cast<std::int64_t>(bytes.size()), Sha256::hex(bytes)});
        }
    }
    m.captureStatus = status;
    // Only a finished recording gets an end time and a duration. For 50 segments that is 50 ×
    // 30,000 = 1,500,000 ms.
    if (status != CaptureStatus::recording) {
        m.endedAt = nowTimestamp();
        m.durationMs = segmentsPerTrack * 30'000LL;
    }
    ManifestStore::write(m, root / id);
    return m;
}

// A fresh folder per run, so that each run uploads one new recording.
std::filesystem::path freshRoot(const std::string& kind) {
    // One counter is shared across kinds, giving worker-1, curl-2 and so on. Every call is a new
    // folder, so no recording is ever uploaded twice.
    static int runs = 0;
    return scratch() / (kind + "-" + std::to_string(++runs));
}

// The worker's callback thread writes this and the benchmark thread waits on it. Both sides touch
// the fields only under `mutex`.
struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    int confirmed = 0;
    bool done = false;
};

std::unique_ptr<UploadWorker> makeWorker(const std::filesystem::path& root,
                                         Completion& completion) {
    UploadWorker::Config config;
    config.root = root;
    config.key = [] { return std::optional<std::string>(kKey); };
    UploadWorker::Callbacks callbacks;
    callbacks.onSummary = [&completion](const std::string&, const std::string&,
                                        const UploadSummary& s) {
        std::lock_guard lock(completion.mutex);
        // `confirmed` takes the summary's `sent` count, which the live benchmark compares against
        // segment totals.
        completion.confirmed = s.sent;
        completion.done = s.done;
        completion.changed.notify_all();
    };
    return std::make_unique<UploadWorker>(
        std::move(config), std::make_unique<ArchiveClient>(server().url()), std::move(callbacks));
}

void BM_QuorelWorkerUploads100Segments(benchmark::State& state) {
    if (server().url().empty()) return state.SkipWithError("the archive server did not start");
    for (auto _ : state) {
        const auto root = freshRoot("worker");
        makeRecording(root, kSegmentsPerTrack, CaptureStatus::completed);
        Completion completion;
        auto worker = makeWorker(root, completion);
        // RUSAGE_SELF covers every thread of this process, including the worker's threads.
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        worker->start();
        std::unique_lock lock(completion.mutex);
        // The predicate form also returns at once if the summary with `done` arrived before the
        // wait began.
        completion.changed.wait(lock, [&] { return completion.done; });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The benchmark's own thread only waits meanwhile: this is the worker's CPU time.
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        state.SetIterationTime(seconds);
        state.counters["client_cpu_ms"] = cpu * 1000;
        times["worker"].push_back(seconds);
        cpuTimes["worker"].push_back(cpu);
    }
}

void BM_CurlLoopUploads100Segments(benchmark::State& state) {
    if (server().url().empty()) return state.SkipWithError("the archive server did not start");
    for (auto _ : state) {
        const auto root = freshRoot("curl");
        const RecordingManifest m =
            makeRecording(root, kSegmentsPerTrack, CaptureStatus::completed);
        // The same metadata body the worker would send, written to a file for curl's
        // `upload-file`.
        const auto body = ArchivePayload::metadata(m, root / m.id);
        std::ofstream(root / "metadata.json") << *body;
        // One curl process, one connection, the same requests the worker sends. Like the worker,
        // it does not wait for "100 Continue" before each body.
        std::ofstream config(root / "curl.conf");
        const std::string base = server().url() + "/v1/archive/recordings/" + m.id;
        config << "url = \"" << base << "\"\nupload-file = \"" << (root / "metadata.json").string()
               << "\"\nheader = \"Authorization: Bearer " << kKey
               << "\"\nheader = \"Content-Type: application/json\"\nheader = \"Expect:\"\n"
               << "output = \"/dev/null\"\nfail\n";
        // Requests go segment by segment, alternating tracks. Each `next` starts a new request in
        // the same curl process and repeats every option, because options do not carry over.
        for (int i = 0; i < kSegmentsPerTrack; ++i) {
            for (const Track& track : m.tracks) {
                const Segment& s = track.segments[static_cast<std::size_t>(i)];
                config << "next\nurl = \"" << base << "/tracks/" << track.file << "/segments/"
                       << s.sequence << "\"\nupload-file = \"" << (root / m.id / s.file).string()
                       << "\"\nheader = \"Authorization: Bearer " << kKey
                       << "\"\nheader = \"Expect:\"\nheader = \"Content-Type: audio/mp4\"\nheader "
                          "= \"X-Content-SHA256: "
                       << s.sha256 << "\"\nheader = \"X-Segment-Start-Frame: " << s.startFrame
                       << "\"\nheader = \"X-Segment-Frames: " << s.frames
                       << "\"\noutput = \"/dev/null\"\nfail\n";
            }
        }
        config.close();
        // `std::system` runs a shell, so once it has been waited for, RUSAGE_CHILDREN counts both
        // the shell and curl.
        const std::string command = "curl -s -S -K '" + (root / "curl.conf").string() + "'";
        const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        state.SetIterationTime(seconds);
        state.counters["client_cpu_ms"] = cpu * 1000;
        // A failed run is kept out of `times` and `cpuTimes`, so it never enters the medians.
        if (status != 0) {
            state.SkipWithError("curl failed");
        } else {
            times["curl"].push_back(seconds);
            cpuTimes["curl"].push_back(cpu);
        }
    }
}

// A recording still being made: each new segment is published and the worker kicked, as the
// recorder does; measured until the server confirmed it.
void BM_PublishedToConfirmed(benchmark::State& state) {
    if (server().url().empty()) return state.SkipWithError("the archive server did not start");
    const auto root = scratch() / "live";
    // The live recording starts with one segment per track, so the first upload ends when the
    // server has confirmed 2.
    RecordingManifest m = makeRecording(root, 1, CaptureStatus::recording);
    Completion completion;
    auto worker = makeWorker(root, completion);
    worker->start();
    {
        std::unique_lock lock(completion.mutex);
        completion.changed.wait(lock, [&] { return completion.confirmed == 2; });
    }
    // A separate 60-segment recording supplies the segments that are copied in one at a time. Only
    // track 0 grows.
    RecordingManifest next = makeRecording(scratch() / "source", 60, CaptureStatus::recording);
    std::size_t added = 1;
    for (auto _ : state) {
        const Segment segment = next.tracks[0].segments[added];
        std::filesystem::copy_file(scratch() / "source" / next.id / segment.file,
                                   root / m.id / segment.file);
        const auto start = Clock::now();
        m.tracks[0].segments.push_back(segment);
        ManifestStore::write(m, root / m.id);
        worker->kick();
        std::unique_lock lock(completion.mutex);
        // The 2 initial segments plus one per added segment: the first iteration, with `added` =
        // 1, waits for 3 confirmations.
        const int expected = static_cast<int>(added) + 2;
        completion.changed.wait(lock, [&] { return completion.confirmed >= expected; });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ++added;
        // Stops once the source's 60 segments on track 0 are used up; with 20 iterations, at most
        // 20 are added.
        if (added >= next.tracks[0].segments.size()) break;
    }
}

BENCHMARK(BM_QuorelWorkerUploads100Segments)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlLoopUploads100Segments)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
// Each of the 20 iterations times one newly published segment on the same long-lived worker.
BENCHMARK(BM_PublishedToConfirmed)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

// A hand-written `main` so that the summary can be printed after all benchmarks and the scratch
// folder removed.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& worker = times["worker"];
    const auto& curl = times["curl"];
    if (!worker.empty() && !curl.empty()) {
        // The ratio is worker median over curl median: 900 ms against 1000 ms gives 0.9, within
        // the 1.1 target.
        std::cout << "100 segments, median of " << worker.size() << " / " << curl.size()
                  << " repetitions: worker " << median(worker) * 1000 << " ms, curl loop "
                  << median(curl) * 1000 << " ms; ratio " << median(worker) / median(curl)
                  << " (target <= 1.1)" << std::endl;
        std::cout << "client CPU, median: worker " << median(cpuTimes["worker"]) * 1000
                  << " ms, curl " << median(cpuTimes["curl"]) * 1000 << " ms" << std::endl;
    }
    // Removes every recording, the key and the server's storage and log.
    std::filesystem::remove_all(scratch());
    return 0;
}
