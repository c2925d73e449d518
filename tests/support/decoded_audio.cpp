/*
 * Decodes every packet of a file's best audio stream into one float vector per channel. It also
 * records the container, brand, codec, profile, rate, channel count and the stream's declared
 * length. Failures never throw: the name of the failed step goes into error, and the samples
 * decoded so far are kept. Each decoded frame is converted to planar float at its own rate by a
 * resampler set up from the first frame, then appended to each channel's plane.
 */
#include "support/decoded_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace quorel::testing {

DecodedAudio DecodedAudio::read(const std::filesystem::path& path) {
    DecodedAudio audio;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
        audio.error = "avformat_open_input";
        return audio;
    }
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* toFloat = nullptr;
    // This is the single exit once the input is open: it sets error if one is given, frees every
    // handle and returns the audio as filled so far.
    auto done = [&](const char* error) {
        if (error) audio.error = error;
        swr_free(&toFloat);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        return audio;
    };
    if (avformat_find_stream_info(input, nullptr) < 0) return done("avformat_find_stream_info");
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return done("av_find_best_stream");
    const AVStream* stream = input->streams[index];
    audio.container = input->iformat->name;
    if (const AVDictionaryEntry* brand = av_dict_get(input->metadata, "major_brand", nullptr, 0)) {
        audio.majorBrand = brand->value;
    }
    audio.codec = avcodec_get_name(stream->codecpar->codec_id);
    if (const char* profile =
            avcodec_profile_name(stream->codecpar->codec_id, stream->codecpar->profile)) {
        audio.profile = profile;
    }
    audio.sampleRate = stream->codecpar->sample_rate;
    audio.channels = stream->codecpar->ch_layout.nb_channels;
    if (stream->duration != AV_NOPTS_VALUE && audio.sampleRate > 0) {
        // Converts the declared duration to sample frames. For example, 90000 ticks at a time base
        // of 1/90000 and 48000 Hz give 48000 frames.
        audio.containerFrames =
            av_rescale_q(stream->duration, stream->time_base, AVRational{1, audio.sampleRate});
    }

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return done("avcodec_find_decoder");
    decoder = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(decoder, stream->codecpar) < 0)
        return done("avcodec_parameters_to_context");
    if (avcodec_open2(decoder, codec, nullptr) < 0) return done("avcodec_open2");
    // Planes are sized from the stream's channel count, which the per-frame conversion below
    // indexes by.
    audio.planes.assign(static_cast<std::size_t>(audio.channels), {});

    auto receive = [&]() -> bool {
        for (;;) {
            const int status = avcodec_receive_frame(decoder, frame);
            // EAGAIN, meaning the decoder needs more input, and EOF both end draining
            // successfully; any other negative status is a failure.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) return false;
            if (!toFloat) {
                if (swr_alloc_set_opts2(&toFloat, &frame->ch_layout, AV_SAMPLE_FMT_FLTP,
                                        frame->sample_rate, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format),
                                        frame->sample_rate, 0, nullptr) < 0 ||
                    swr_init(toFloat) < 0) {
                    return false;
                }
            }
            std::vector<std::uint8_t*> out(static_cast<std::size_t>(audio.channels));
            for (int c = 0; c < audio.channels; ++c) {
                auto& plane = audio.planes[static_cast<std::size_t>(c)];
                // Grows each plane by the frame's length and points the converter at the new tail,
                // so the output lands right after the earlier frames.
                plane.resize(plane.size() + static_cast<std::size_t>(frame->nb_samples));
                out[static_cast<std::size_t>(c)] = reinterpret_cast<std::uint8_t*>(
                    plane.data() + plane.size() - frame->nb_samples);
            }
            const int converted = swr_convert(
                toFloat, out.data(), frame->nb_samples,
                const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            // Input and output rates are equal, so every sample should come out at once; a
            // shortfall counts as a decode failure.
            if (converted != frame->nb_samples) return false;
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index) {
            if (avcodec_send_packet(decoder, packet) < 0 || !receive()) {
                av_packet_unref(packet);
                return done("decode");
            }
        }
        // Each av_read_frame fills the packet with a new reference, so it is released on every
        // pass, including packets of other streams.
        av_packet_unref(packet);
    }
    // A null packet starts the flush, and the last receive drains the frames the decoder still
    // holds.
    avcodec_send_packet(decoder, nullptr);
    if (!receive()) return done("decode");
    return done(nullptr);
}

}  // namespace quorel::testing
