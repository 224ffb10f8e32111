// The pixel formats of V4L2 the SDK knows, each once: its fourcc, the name the SDK shows, the
// GStreamer caps its frames travel under (as v4l2src gives them) and the bytes of a packed row
// and frame. The library's pipelines, kavelosrc and kavelo all ask this table; a pixel format
// missing here (tiled or bit-packed layouts, codecs GStreamer has no caps for) has no caps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavelo-base/KvBaseExport.h"

namespace kvbase {

class KAVELO_BASE_API PixelFormat {
public:
    enum class Kind {
        kRaw,    // "video/x-raw": rows of pixels in GStreamer's video layout
        kBayer,  // "video/x-bayer": one byte per pixel
        kCoded,  // a coded stream: no fixed frame size
    };

    uint32_t fourcc;
    // The name the library gives the format when it is one of its own image formats ("YUY2",
    // "BGRX" ...); null for those it passes through by their fourcc.
    const char* name;
    Kind kind;
    const char* media;         // the GStreamer media type
    const char* format;        // GStreamer's format name of raw video and Bayer; null for coded streams
    const char* streamFormat;  // a coded stream's "stream-format" in whole access units; else null
    // kavelosrc's place for the format when it orders a camera's formats (v4l2src's ranks: the
    // higher first); -1 for a format kavelosrc does not offer (the alpha-ambiguous RGB32/BGR32
    // beside their explicit forms, coded streams but H.264 in byte-stream form).
    int rank;
    bool rgb;  // R'G'B' samples (Bayer included), for the colorimetry of the caps
    // The packed layout of a frame: the first plane's rows hold `groupBytes` for each group of
    // `groupPixels` pixels; the chroma planes of a planar YUV format (`chromaBytes` for each
    // chroma sample position, one position for each `hsub` x `vsub` pixels) follow it.
    uint8_t groupPixels;
    uint8_t groupBytes;
    uint8_t hsub;
    uint8_t vsub;
    uint8_t chromaBytes;

    // The row of `fourcc`; null for a pixel format without caps.
    static const PixelFormat* Of(uint32_t fourcc);
    // Every row, `count` of them.
    static const PixelFormat* All(size_t& count);

    bool Offered() const { return rank >= 0; }
    // Bytes of one packed row of the first plane `width` pixels wide; 0 for a coded stream.
    size_t LineBytes(size_t width) const;
    // Bytes of one frame `width` x `height` with every plane's rows back to back; 0 for a coded
    // stream.
    size_t FrameBytes(size_t width, size_t height) const;
};

}  // namespace kvbase
