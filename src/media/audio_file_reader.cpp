/*
 * Decodes a file's best audio stream into interleaved float samples. It opens the container and
 * builds a decoder from the stream's parameters. It then sends every packet of that stream to the
 * decoder, draining the decoded frames after each packet and once more after the end-of-stream
 * flush. The converter to packed float is created from the first decoded frame, since only that
 * frame tells the real sample format. The container's stated duration, turned into frames, caps
 * how many frames are kept.
 */
#include "media/audio_file_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "media/ffmpeg_ptr.h"

namespace quorel {
namespace {

void closeInput(AVFormatContext* input) {
    avformat_close_input(&input);
}

}  // namespace

Expected<AudioFileReader::Audio, WriterError> AudioFileReader::read(
    const std::filesystem::path& path) {
    AVFormatContext* rawInput = nullptr;
    if (const int status = avformat_open_input(&rawInput, path.c_str(), nullptr, nullptr);
        status < 0) {
        return WriterError{"open", status};
    }
    // Owns the opened input from here on, so every early return below closes it; closeInput gets
    // its own copy of the pointer because avformat_close_input needs a pointer's address.
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(rawInput, closeInput);
    if (const int status = avformat_find_stream_info(rawInput, nullptr); status < 0) {
        return WriterError{"read format", status};
    }
    // A negative index is an AVERROR code and is passed on as the failure status.
    const int index = av_find_best_stream(rawInput, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return WriterError{"read format", index};
    const AVStream* stream = rawInput->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    const int rate = parameters->sample_rate;
    const int channels = parameters->ch_layout.nb_channels;
    // The rate is the denominator of the time base used for the frame limit below, and the channel
    // count slices every converted buffer.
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
        // Rescales the duration from the stream's time base to frames, e.g. 2000 at 1/1000 with a
        // rate of 48000 gives a limit of 96000 frames.
        frameLimit = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
    }

    Audio audio;
    audio.sampleRate = rate;
    audio.channels = channels;

    FfmpegPtr<SwrContext, swr_free> toFloat;
    FfmpegPtr<AVPacket, av_packet_free> packet(av_packet_alloc());
    FfmpegPtr<AVFrame, av_frame_free> frame(av_frame_alloc());
    if (!packet || !frame) return WriterError::posix("read", ENOMEM);
    std::vector<float> interleaved;

    // Converts and keeps every frame the decoder has ready.
    auto drain = [&]() -> std::optional<WriterError> {
        for (;;) {
            const int status = avcodec_receive_frame(decoder.get(), frame.get());
            // EAGAIN means the decoder needs more input and EOF means it is fully flushed; both
            // end this drain without error.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return std::nullopt;
            if (status < 0) return WriterError{"read", status};
            if (!toFloat) {
                SwrContext* raw = nullptr;
                // Only the sample format changes: the layout and rate stay those of the frame.
                int setup = swr_alloc_set_opts2(&raw, &frame->ch_layout, AV_SAMPLE_FMT_FLT,
                                                frame->sample_rate, &frame->ch_layout,
                                                static_cast<AVSampleFormat>(frame->format),
                                                frame->sample_rate, 0, nullptr);
                toFloat.reset(raw);
                if (setup >= 0) setup = swr_init(toFloat.get());
                if (setup < 0) return WriterError{"set client format", setup};
                // Checked once, on the frame that creates the converter, since the buffer below is
                // sized and sliced by the stream's channel count.
                if (frame->ch_layout.nb_channels != channels) {
                    return WriterError::invalidArgument("set client format");
                }
            }
            // Reused for every frame, with room for nb_samples × channels floats.
            interleaved.resize(static_cast<std::size_t>(frame->nb_samples) * channels);
            auto* out = reinterpret_cast<std::uint8_t*>(interleaved.data());
            const int converted = swr_convert(
                toFloat.get(), &out, frame->nb_samples,
                const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            if (converted < 0) return WriterError{"read", converted};
            std::int64_t count = converted;
            // With a limit of 1000, 950 frames already kept and 100 converted, 50 are kept; once
            // the limit is reached every later frame adds nothing.
            if (frameLimit)
                count = std::clamp<std::int64_t>(*frameLimit - audio.frames(), 0, count);
            audio.samples.insert(audio.samples.end(), interleaved.begin(),
                                 interleaved.begin() + count * channels);
            av_frame_unref(frame.get());
        }
    };

    for (;;) {
        const int status = av_read_frame(rawInput, packet.get());
        // End of the demuxer's input; frames the decoder still holds are collected after the flush
        // below.
        if (status == AVERROR_EOF) break;
        if (status < 0) return WriterError{"read", status};
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            // Unreferenced right after sending, so the same packet can be filled again by
            // av_read_frame.
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) return WriterError{"read", sent};
            if (auto failure = drain()) return *failure;
        } else {
            // Packets of other streams are released without decoding.
            av_packet_unref(packet.get());
        }
    }
    // A null packet puts the decoder into draining mode; EOF here means it was already draining.
    if (const int sent = avcodec_send_packet(decoder.get(), nullptr);
        sent < 0 && sent != AVERROR_EOF) {
        return WriterError{"read", sent};
    }
    if (auto failure = drain()) return *failure;
    return audio;
}

}  // namespace quorel
