#include "diagnostics/track_analysis.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/ffmpeg_ptr.h"

namespace quorel {
namespace {

// Running measures over interleaved frames.
struct LevelAccumulator {
    int channels = 1;
    float onsetThreshold = 0;
    std::int64_t frames = 0;
    double sumOfSquares = 0;
    float peak = 0;
    std::optional<std::int64_t> onsetFrame;

    void add(const float* samples, std::int64_t count) {
        for (std::int64_t f = 0; f < count; ++f) {
            float framePeak = 0;
            for (int c = 0; c < channels; ++c) {
                const float sample = samples[f * channels + c];
                framePeak = std::max(framePeak, std::fabs(sample));
                sumOfSquares += static_cast<double>(sample) * sample;
            }
            peak = std::max(peak, framePeak);
            if (!onsetFrame && framePeak >= onsetThreshold) onsetFrame = frames;
            ++frames;
        }
    }
};

void closeInput(AVFormatContext* input) {
    avformat_close_input(&input);
}

}  // namespace

double TrackAnalysis::levelDb(double amplitude) {
    if (!(amplitude > 0)) return silenceDb;
    const double db = std::max(20.0 * std::log10(amplitude), silenceDb);
    return std::round(db * 10.0) / 10.0;
}

Expected<TrackAnalysis, WriterError> TrackAnalysis::analyze(const std::filesystem::path& path,
                                                            double onsetThresholdDb) {
    AVFormatContext* rawInput = nullptr;
    if (const int status = avformat_open_input(&rawInput, path.c_str(), nullptr, nullptr);
        status < 0) {
        return WriterError{"open", status};
    }
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(rawInput, closeInput);
    if (const int status = avformat_find_stream_info(rawInput, nullptr); status < 0) {
        return WriterError{"read format", status};
    }
    const int index = av_find_best_stream(rawInput, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return WriterError{"read format", index};
    const AVStream* stream = rawInput->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    const int rate = parameters->sample_rate;
    const int channels = parameters->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0) return WriterError::invalidArgument("read format");

    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return WriterError{"read format", AVERROR_DECODER_NOT_FOUND};
    FfmpegPtr<AVCodecContext, avcodec_free_context> decoder(avcodec_alloc_context3(codec));
    if (!decoder) return WriterError::posix("read format", ENOMEM);
    if (const int status = avcodec_parameters_to_context(decoder.get(), parameters); status < 0) {
        return WriterError{"read format", status};
    }
    if (const int status = avcodec_open2(decoder.get(), codec, nullptr); status < 0) {
        return WriterError{"read format", status};
    }

    // The container's length, when it states one, ends the audio (see the header).
    std::optional<std::int64_t> frameLimit;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        frameLimit = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
    }

    LevelAccumulator levels;
    levels.channels = channels;
    levels.onsetThreshold = static_cast<float>(std::pow(10.0, onsetThresholdDb / 20.0));

    FfmpegPtr<SwrContext, swr_free> toFloat;
    FfmpegPtr<AVPacket, av_packet_free> packet(av_packet_alloc());
    FfmpegPtr<AVFrame, av_frame_free> frame(av_frame_alloc());
    if (!packet || !frame) return WriterError::posix("read", ENOMEM);
    std::vector<float> interleaved;

    // Converts and measures every frame the decoder has ready.
    auto drain = [&]() -> std::optional<WriterError> {
        for (;;) {
            const int status = avcodec_receive_frame(decoder.get(), frame.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return std::nullopt;
            if (status < 0) return WriterError{"read", status};
            if (!toFloat) {
                SwrContext* raw = nullptr;
                int setup = swr_alloc_set_opts2(&raw, &frame->ch_layout, AV_SAMPLE_FMT_FLT,
                                                frame->sample_rate, &frame->ch_layout,
                                                static_cast<AVSampleFormat>(frame->format),
                                                frame->sample_rate, 0, nullptr);
                toFloat.reset(raw);
                if (setup >= 0) setup = swr_init(toFloat.get());
                if (setup < 0) return WriterError{"set client format", setup};
                if (frame->ch_layout.nb_channels != channels) {
                    return WriterError::invalidArgument("set client format");
                }
            }
            interleaved.resize(static_cast<std::size_t>(frame->nb_samples) * channels);
            auto* out = reinterpret_cast<std::uint8_t*>(interleaved.data());
            const int converted = swr_convert(
                toFloat.get(), &out, frame->nb_samples,
                const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            if (converted < 0) return WriterError{"read", converted};
            std::int64_t count = converted;
            if (frameLimit) count = std::clamp<std::int64_t>(*frameLimit - levels.frames, 0, count);
            levels.add(interleaved.data(), count);
            av_frame_unref(frame.get());
        }
    };

    for (;;) {
        const int status = av_read_frame(rawInput, packet.get());
        if (status == AVERROR_EOF) break;
        if (status < 0) return WriterError{"read", status};
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) return WriterError{"read", sent};
            if (auto failure = drain()) return *failure;
        } else {
            av_packet_unref(packet.get());
        }
    }
    if (const int sent = avcodec_send_packet(decoder.get(), nullptr);
        sent < 0 && sent != AVERROR_EOF) {
        return WriterError{"read", sent};
    }
    if (auto failure = drain()) return *failure;

    TrackAnalysis analysis;
    analysis.file = path.filename().string();
    analysis.sampleRate = rate;
    analysis.channels = channels;
    analysis.durationMs = std::llround(static_cast<double>(levels.frames) / rate * 1000.0);
    analysis.peakDb = levelDb(levels.peak);
    const double samples = static_cast<double>(levels.frames) * channels;
    analysis.rmsDb = samples > 0 ? levelDb(std::sqrt(levels.sumOfSquares / samples)) : silenceDb;
    if (levels.onsetFrame) {
        analysis.firstOnsetMs =
            std::llround(static_cast<double>(*levels.onsetFrame) / rate * 1000.0);
    }
    return analysis;
}

nlohmann::json TrackAnalysis::toJson() const {
    nlohmann::json json = {{"file", file},         {"sampleRate", sampleRate},
                           {"channels", channels}, {"durationMs", durationMs},
                           {"peakDb", peakDb},     {"rmsDb", rmsDb}};
    if (firstOnsetMs) json["firstOnsetMs"] = *firstOnsetMs;
    return json;
}

}  // namespace quorel
