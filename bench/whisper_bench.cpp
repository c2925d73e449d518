// Cost of recognising one utterance with whisper.cpp, by model shape, in the program's portable
// build against a build of the same library for this machine's processor only, side by side.
//
// One iteration is one call of WhisperRecognizer::transcribe on 1.5 s of 16 kHz audio (a typical
// command), with the recogniser's own parameters (greedy, Lithuanian, shortened audio context,
// up to four threads). The models are generated without tensors (whisper/tensor_free_model.h),
// since the published models cannot be downloaded where the benchmarks run: whisper.cpp runs the
// full computation of the shape on zero weights. The encoder, most of the cost, does the same work
// as with the published model of that shape; the decoder recognises nothing, so its share may
// differ from real speech. Loading and the warm-up happen before the timing. Wall time: the work
// runs on several threads.
//
// The portable build (shared libraries, the CPU code loaded from the best of its x86-64 level
// modules, as the program runs) is this program; the native build (GGML_NATIVE: static, compiled
// with -march=native) is its twin, quorel_bench_whisper_native, built from this file. Each
// measurement runs in a process of its own, the two builds taking turns, so that both see the
// same load on a busy machine; the table gives each build's median per utterance.
//
//   quorel_bench_whisper [--rounds N] [--shape tiny|small|large_v3_turbo]...
//   quorel_bench_whisper --measure SHAPE ITERATIONS   (one measurement: prints the milliseconds)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "test_folder.h"
#include "whisper/cpu_backend.h"
#include "whisper/tensor_free_model.h"
#include "whisper/whisper_recognizer.h"

namespace {

using quorel::CpuBackend;
using quorel::TensorFreeModel;

constexpr std::size_t kUtteranceSamples = 24'000;  // 1.5 s at 16 kHz

struct Shape {
    const char* name;
    TensorFreeModel model;
    int iterations;
};

std::vector<Shape> shapes() {
    return {{"tiny", TensorFreeModel::tiny(), 10},
            {"small", TensorFreeModel::small(), 5},
            {"large_v3_turbo", TensorFreeModel::largeV3Turbo(), 3}};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Loads the shape's model and prints the CPU code in use and each timed utterance's milliseconds,
// one line each.
int measure(const std::string& shapeName, int iterations) {
    for (const Shape& shape : shapes()) {
        if (shapeName != shape.name) continue;
        quorel::testing::TestFolder folder;
        const auto path = folder / "model.bin";
        if (!shape.model.write(path)) {
            std::cerr << "cannot write the model file\n";
            return 1;
        }
        auto recognizer = quorel::WhisperRecognizer::load(path);
        if (!recognizer.ok()) {
            std::cerr << recognizer.error() << "\n";
            return 1;
        }
        std::vector<float> utterance(kUtteranceSamples);
        for (std::size_t i = 0; i < utterance.size(); ++i)
            utterance[i] = 0.1F * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
        std::cout << *CpuBackend::ensureLoaded() << "\n";
        for (int i = 0; i < iterations; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto result = (*recognizer)->transcribe(utterance, std::nullopt);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (!result.text.empty()) std::cerr << "unexpected text: " << result.text << "\n";
            std::cout << took.count() << "\n";
        }
        return 0;
    }
    std::cerr << "no shape " << shapeName << "\n";
    return 2;
}

struct Run {
    std::string variant;
    std::vector<double> milliseconds;
};

// One measurement by `program` in a process of its own.
std::optional<Run> runMeasurement(const std::filesystem::path& program, const Shape& shape) {
    const std::string command =
        program.string() + " --measure " + shape.name + " " + std::to_string(shape.iterations);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    Run run;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (run.variant.empty()) {
            run.variant = text;
        } else {
            run.milliseconds.push_back(std::strtod(text.c_str(), nullptr));
        }
    }
    const int status = pclose(pipe);
    if (status != 0 || run.milliseconds.empty()) return std::nullopt;
    return run;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--measure") return measure(args[1], std::stoi(args[2]));

    int rounds = 2;
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size()) {
            rounds = std::max(1, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--shape" && i + 1 < args.size()) {
            chosen.push_back(args[++i]);
        }
        // Anything else (the other benchmarks' options, passed on by scripts/bench.sh) is no
        // concern of this one.
    }
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::filesystem::path twin = self.parent_path() / (self.filename().string() + "_native");

    std::cout << "whisper.cpp per 1.5 s utterance, median ms (" << rounds
              << " alternating rounds per build)\n";
    std::printf("%-16s %-26s %10s %10s %16s\n", "shape", "portable CPU code", "portable", "native",
                "portable/native");
    int status = 0;
    for (const Shape& shape : shapes()) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), shape.name) == chosen.end())
            continue;
        Run portable, native;
        bool failed = false;
        for (int round = 0; round < rounds && !failed; ++round) {
            const auto p = runMeasurement(self, shape);
            const auto n = runMeasurement(twin, shape);
            if (!p || !n) {
                failed = true;
                break;
            }
            portable.variant = p->variant;
            portable.milliseconds.insert(portable.milliseconds.end(), p->milliseconds.begin(),
                                         p->milliseconds.end());
            native.milliseconds.insert(native.milliseconds.end(), n->milliseconds.begin(),
                                       n->milliseconds.end());
        }
        if (failed) {
            std::printf("%-16s measurement failed\n", shape.name);
            status = 1;
            continue;
        }
        const double p = median(portable.milliseconds);
        const double n = median(native.milliseconds);
        std::printf("%-16s %-26s %10s %10s %16s\n", shape.name, portable.variant.c_str(),
                    fixed(p, 0).c_str(), fixed(n, 0).c_str(), fixed(p / n, 2).c_str());
        std::fflush(stdout);
    }
    return status;
}
