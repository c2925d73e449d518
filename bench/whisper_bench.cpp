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
// with -march=native) is its twin, quorel_bench_whisper_native, built from this file. Each build
// loads the shape's model in a process of its own, and the two take turns utterance by utterance,
// so that both see the same load on a busy machine; the table gives each build's median per
// utterance.
//
//   quorel_bench_whisper [--rounds N] [--shape tiny|small|large_v3_turbo]...
//   quorel_bench_whisper --serve SHAPE   (loads the model, prints the CPU code in use, then
//                                         recognises one utterance per line read and prints
//                                         its milliseconds)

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

// Loads the shape's model, prints the CPU code in use, then recognises one utterance for each line
// read from standard input and prints its milliseconds, until the input ends.
int serve(const std::string& shapeName) {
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
        std::cout << *CpuBackend::ensureLoaded() << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            const auto start = std::chrono::steady_clock::now();
            const auto result = (*recognizer)->transcribe(utterance, std::nullopt);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (!result.text.empty()) std::cerr << "unexpected text: " << result.text << "\n";
            std::cout << took.count() << std::endl;
        }
        return 0;
    }
    std::cerr << "no shape " << shapeName << "\n";
    return 2;
}

// One build's process serving one shape.
class Server {
  public:
    Server(const std::filesystem::path& program, const char* shape) {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0) return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            close(toChild[0]);
            close(toChild[1]);
            close(fromChild[0]);
            close(fromChild[1]);
            execl(program.c_str(), program.c_str(), "--serve", shape, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = fdopen(toChild[1], "w");
        out_ = fdopen(fromChild[0], "r");
        if (pid_ > 0 && out_ != nullptr) variant_ = readLine();
    }
    ~Server() {
        if (in_ != nullptr) std::fclose(in_);
        if (out_ != nullptr) std::fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The CPU code in use; empty when the process did not start or load the model.
    const std::string& variant() const { return variant_; }

    // One utterance's milliseconds; absent when the process failed.
    std::optional<double> utterance() {
        if (variant_.empty() || std::fputs("run\n", in_) < 0 || std::fflush(in_) != 0)
            return std::nullopt;
        const std::string line = readLine();
        if (line.empty()) return std::nullopt;
        return std::strtod(line.c_str(), nullptr);
    }

  private:
    std::string readLine() {
        char line[256];
        if (std::fgets(line, sizeof line, out_) == nullptr) return {};
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    std::string variant_;
};

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--serve") return serve(args[1]);

    int rounds = 1;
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

    std::cout << "whisper.cpp per 1.5 s utterance, median ms (the builds taking turns)\n";
    std::printf("%-16s %-16s %10s %10s %16s %6s\n", "shape", "portable code", "portable", "native",
                "portable/native", "turns");
    std::fflush(stdout);
    int status = 0;
    for (const Shape& shape : shapes()) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), shape.name) == chosen.end())
            continue;
        Server portable(self, shape.name);
        Server native(twin, shape.name);
        std::vector<double> p;
        std::vector<double> n;
        const int turns = shape.iterations * rounds;
        for (int turn = 0; turn < turns; ++turn) {
            // Which build goes first alternates too.
            Server& first = turn % 2 == 0 ? portable : native;
            Server& second = turn % 2 == 0 ? native : portable;
            const auto a = first.utterance();
            const auto b = second.utterance();
            if (!a || !b) break;
            (turn % 2 == 0 ? p : n).push_back(*a);
            (turn % 2 == 0 ? n : p).push_back(*b);
        }
        if (p.size() != static_cast<std::size_t>(turns)) {
            std::printf("%-16s measurement failed\n", shape.name);
            status = 1;
            continue;
        }
        const double pm = median(p);
        const double nm = median(n);
        std::printf("%-16s %-16s %10s %10s %16s %6d\n", shape.name, portable.variant().c_str(),
                    fixed(pm, 0).c_str(), fixed(nm, 0).c_str(), fixed(pm / nm, 2).c_str(), turns);
        std::fflush(stdout);
    }
    return status;
}
