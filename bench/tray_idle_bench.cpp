// The running application in the tray while nothing records: CPU over a minute and resident
// memory, beside the smallest Qt Widgets tray program (bench/minimal_tray_app.cpp) in the same
// run. Both run on a private X server with a tray host on a private session bus; Quorel with a
// folder of its own for its settings, recordings and logs. Targets: 0 % CPU over the minute (no
// timer runs while nothing records), and the resident memory reported beside the baseline.
// Needs Xvfb, dbus-daemon, python3-dbus and the private sound server (scripts/bench.sh).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "support/private_session_bus.h"
#include "support/private_x_server.h"
#include "support/process_run.h"

namespace {

using namespace std::chrono_literals;
using quorel::testing::ProcessRun;

constexpr auto kSettle = 5s;
constexpr auto kMeasure = 60s;

struct Sample {
    double cpuSeconds = 0;
    long rssKiB = 0;
    long wakeups = 0;  // voluntary context switches: each time the process slept and woke
};

Sample sample(pid_t pid) {
    Sample result;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        result.cpuSeconds = static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) result.rssKiB = std::stol(line.substr(6));
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            result.wakeups = std::stol(line.substr(24));
        }
    }
    // Every thread's switches count: a timer on any thread wakes the process.
    long threads = 0;
    const std::string taskFolder = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(taskFolder)) {
        std::ifstream taskStatus(task.path() / "status");
        while (std::getline(taskStatus, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                threads += std::stol(line.substr(24));
        }
    }
    result.wakeups = threads;
    return result;
}

void BM_TrayIdle(benchmark::State& state) {
    quorel::testing::PrivateXServer display("1280x800x24");
    quorel::testing::PrivateSessionBus bus;
    if (!display.started() || !bus.started()) {
        state.SkipWithError("no X server or session bus");
        return;
    }
    quorel::testing::TestFolder folder;
    const std::vector<std::string> environment = {
        "DISPLAY=" + display.display(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + folder.path().string(),
        "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
        "XDG_DATA_HOME=" + (folder.path() / "data").string(),
        "XDG_STATE_HOME=" + (folder.path() / "state").string(),
        "XDG_CACHE_HOME=" + (folder.path() / "cache").string(),
        "QUOREL_API_KEY=bench-key",
    };
    ProcessRun host("/usr/bin/python3", folder,
                    {QUOREL_TEST_SUPPORT "/status_notifier_watcher.py",
                     (folder.path() / "host.jsonl").string()},
                    "host", environment);
    std::this_thread::sleep_for(1s);
    for (auto _ : state) {
        ProcessRun quorel(QUOREL_BINARY, folder, {}, "quorel", environment);
        ProcessRun baseline(QUOREL_MINIMAL_TRAY, folder, {}, "baseline", environment);
        std::this_thread::sleep_for(kSettle);
        const Sample quorelBefore = sample(quorel.pid());
        const Sample baselineBefore = sample(baseline.pid());
        std::this_thread::sleep_for(kMeasure);
        const Sample quorelAfter = sample(quorel.pid());
        const Sample baselineAfter = sample(baseline.pid());
        const double seconds = std::chrono::duration<double>(kMeasure).count();
        state.counters["quorel_cpu_percent"] =
            100.0 * (quorelAfter.cpuSeconds - quorelBefore.cpuSeconds) / seconds;
        state.counters["baseline_cpu_percent"] =
            100.0 * (baselineAfter.cpuSeconds - baselineBefore.cpuSeconds) / seconds;
        state.counters["quorel_wakeups_per_minute"] =
            static_cast<double>(quorelAfter.wakeups - quorelBefore.wakeups);
        state.counters["baseline_wakeups_per_minute"] =
            static_cast<double>(baselineAfter.wakeups - baselineBefore.wakeups);
        state.counters["quorel_rss_MiB"] = static_cast<double>(quorelAfter.rssKiB) / 1024.0;
        state.counters["baseline_rss_MiB"] = static_cast<double>(baselineAfter.rssKiB) / 1024.0;
        std::cerr << "quorel: " << quorel.out() << std::endl;
    }
}
BENCHMARK(BM_TrayIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
