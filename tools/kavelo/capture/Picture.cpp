#include "capture/Picture.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "KvStreamApi.h"
#include "kavelo-base/KvBasePixelFormat.h"

namespace kavelo {

namespace {

uint8_t Clamp(int value)
{
    return static_cast<uint8_t>(std::min(255, std::max(0, value)));
}

// ITU-R BT.601, limited range, as UVC cameras send it.
void YuvToRgb(int y, int u, int v, uint8_t* rgb)
{
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    rgb[0] = Clamp((c + 409 * e) >> 8);
    rgb[1] = Clamp((c - 100 * d - 208 * e) >> 8);
    rgb[2] = Clamp((c + 516 * d) >> 8);
}

#ifdef __SSE2__
// Eight pixels (16 bytes of YUY2 or UYVY) at once, exactly as YuvToRgb: each sum of products in
// 32 bits by pmaddwd, shifted, and saturated to 0..255 by the packs (YuvToRgb's Clamp).
void PackedYuvEight(const uint8_t* in, uint8_t* out, bool uyvy)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i low = _mm_and_si128(bytes, _mm_set1_epi16(0x00FF));
    const __m128i high = _mm_srli_epi16(bytes, 8);
    const __m128i luma = _mm_sub_epi16(uyvy ? high : low, _mm_set1_epi16(16));  // Y - 16
    const __m128i chroma = _mm_sub_epi16(uyvy ? low : high, _mm_set1_epi16(128));  // U V U V ... - 128
    // Each pixel's U (d) and V (e): the pair's values, twice.
    const __m128i d = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i e = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i round = _mm_set1_epi32(128);
    auto channel = [](__m128i a, __m128i b, __m128i factors, __m128i add) {
        const __m128i first = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), factors), add);
        const __m128i second = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), factors), add);
        return _mm_packs_epi32(_mm_srai_epi32(first, 8), _mm_srai_epi32(second, 8));
    };
    // (a, b) pairs times (f, g): f * a + g * b.
    const __m128i red = channel(luma, e, _mm_set_epi16(409, 298, 409, 298, 409, 298, 409, 298), round);
    const __m128i blue = channel(luma, d, _mm_set_epi16(516, 298, 516, 298, 516, 298, 516, 298), round);
    // Green's three terms: 298 (Y - 16) - 100 d, plus -208 e + 128 (e paired with 1).
    const __m128i greenFactors = _mm_set_epi16(-100, 298, -100, 298, -100, 298, -100, 298);
    const __m128i eFactors = _mm_set_epi16(128, -208, 128, -208, 128, -208, 128, -208);
    const __m128i greenLow = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(luma, d), greenFactors),
                                           _mm_madd_epi16(_mm_unpacklo_epi16(e, one), eFactors));
    const __m128i greenHigh = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(luma, d), greenFactors),
                                            _mm_madd_epi16(_mm_unpackhi_epi16(e, one), eFactors));
    const __m128i green = _mm_packs_epi32(_mm_srai_epi32(greenLow, 8), _mm_srai_epi32(greenHigh, 8));
    alignas(16) uint8_t r[16];
    alignas(16) uint8_t g[16];
    alignas(16) uint8_t b[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(r), _mm_packus_epi16(red, red));
    _mm_store_si128(reinterpret_cast<__m128i*>(g), _mm_packus_epi16(green, green));
    _mm_store_si128(reinterpret_cast<__m128i*>(b), _mm_packus_epi16(blue, blue));
    for (int i = 0; i < 8; ++i, out += 3) {
        out[0] = r[i];
        out[1] = g[i];
        out[2] = b[i];
    }
}
#endif

// YUY2 (Y0 U Y1 V) and UYVY (U Y0 V Y1): two pixels per four bytes.
void PackedYuv(const uint8_t* frame, Picture& picture, bool uyvy)
{
    const int y0 = uyvy ? 1 : 0;
    const int y1 = uyvy ? 3 : 2;
    const int u = uyvy ? 0 : 1;
    const int v = uyvy ? 2 : 3;
    // A row holds whole pixel pairs: an odd width's last pixel has a pair of its own.
    const size_t rowBytes = (static_cast<size_t>(picture.width) + 1) / 2 * 4;
    for (int row = 0; row < picture.height; ++row) {
        const uint8_t* in = frame + static_cast<size_t>(row) * rowBytes;
        uint8_t* out = picture.pixels.data() + static_cast<size_t>(row) * picture.width * 3;
        int x = 0;
#ifdef __SSE2__
        for (; x + 8 <= picture.width; x += 8, in += 16, out += 24)
            PackedYuvEight(in, out, uyvy);
#endif
        for (; x + 1 < picture.width; x += 2, in += 4, out += 6) {
            YuvToRgb(in[y0], in[u], in[v], out);
            YuvToRgb(in[y1], in[u], in[v], out + 3);
        }
        if (picture.width % 2 != 0)
            YuvToRgb(in[y0], in[u], in[v], out);
    }
}

// NV12: the Y plane, then U and V interleaved at half the size both ways.
void Nv12(const uint8_t* frame, Picture& picture)
{
    const size_t w = static_cast<size_t>(picture.width);
    const uint8_t* chroma = frame + w * picture.height;
    const size_t chromaStride = (w + 1) / 2 * 2;
    for (int row = 0; row < picture.height; ++row) {
        uint8_t* out = picture.pixels.data() + row * w * 3;
        const uint8_t* uv = chroma + static_cast<size_t>(row / 2) * chromaStride;
        for (size_t x = 0; x < w; ++x)
            YuvToRgb(frame[row * w + x], uv[x / 2 * 2], uv[x / 2 * 2 + 1], out + x * 3);
    }
}

// RGB, BGR, BGRA, BGRX: `step` bytes per pixel, red at `red`, blue at `blue`.
void Rgb(const uint8_t* frame, Picture& picture, int step, int red, int blue)
{
    const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
    uint8_t* out = picture.pixels.data();
    for (size_t i = 0; i < pixels; ++i, frame += step, out += 3) {
        out[0] = frame[red];
        out[1] = frame[1];
        out[2] = frame[blue];
    }
}

}  // namespace

size_t Picture::FrameBytes(KV_IMAGE_FORMAT format, size_t width, size_t height)
{
    switch (format) {
    case KV_IMAGE_FORMAT_YUY2:
    case KV_IMAGE_FORMAT_UYVY:
    case KV_IMAGE_FORMAT_NV12:
    case KV_IMAGE_FORMAT_RGB:
    case KV_IMAGE_FORMAT_BGR:
    case KV_IMAGE_FORMAT_BGRA:
    case KV_IMAGE_FORMAT_BGRX: break;
    default: return 0;
    }
    const kvbase::PixelFormat* row = kvbase::PixelFormat::Of(KvImageFormatFourcc(format));
    return row != nullptr ? row->FrameBytes(width, height) : 0;
}

bool Picture::Converts(KV_IMAGE_FORMAT format)
{
    return FrameBytes(format, 2, 2) != 0;
}

bool Picture::FromFrame(KV_IMAGE_FORMAT format, int width, int height, const uint8_t* frame, size_t size,
                        Picture& into)
{
    if (width <= 0 || height <= 0 || !Converts(format) || size < FrameBytes(format, width, height))
        return false;
    into.width = width;
    into.height = height;
    into.channels = 3;
    into.pixels.resize(static_cast<size_t>(width) * height * 3);
    switch (format) {
    case KV_IMAGE_FORMAT_YUY2: PackedYuv(frame, into, false); break;
    case KV_IMAGE_FORMAT_UYVY: PackedYuv(frame, into, true); break;
    case KV_IMAGE_FORMAT_NV12: Nv12(frame, into); break;
    case KV_IMAGE_FORMAT_RGB: Rgb(frame, into, 3, 0, 2); break;
    case KV_IMAGE_FORMAT_BGR: Rgb(frame, into, 3, 2, 0); break;
    case KV_IMAGE_FORMAT_BGRA:
    case KV_IMAGE_FORMAT_BGRX: Rgb(frame, into, 4, 2, 0); break;
    default: return false;
    }
    return true;
}

}  // namespace kavelo
