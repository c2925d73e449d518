#pragma once

#include <memory>

namespace quorel {

// Owning pointers to FFmpeg objects released by their "free(&pointer)" function, e.g.
// FfmpegPtr<AVFrame, av_frame_free>.
template <class T, void (*Free)(T**)>
struct FfmpegFree {
    void operator()(T* object) const { Free(&object); }
};

template <class T, void (*Free)(T**)>
using FfmpegPtr = std::unique_ptr<T, FfmpegFree<T, Free>>;

}  // namespace quorel
