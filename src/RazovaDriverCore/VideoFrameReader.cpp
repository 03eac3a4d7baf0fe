#include "RazovaDriverCore/VideoFrameReader.h"

#include "RazovaDriverCore/RecordingRenderer.h"
#include "RazovaDriverCore/VideoFileWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>

namespace diruzu {

struct VideoFrameReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    double frameRate = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    bool draining = false;
    bool ended = false;

    ~Impl()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    // The held frame, or its `crop` (pixels of the output size), as BGRA
    // of the output size. A crop is taken from the 4:2:0 planes directly
    // (its corner on even pixels), so only the part shown is converted.
    QImage picture(const std::optional<QRectF>& crop)
    {
        // The cut below keeps two pixels of the frame and scales to the
        // output size: neither may be smaller.
        if (frame->width < 2 || frame->height < 2) {
            throw RecordingRendererError::readerFailed(
                QStringLiteral("a picture of %1 × %2 pixels cannot be shown").arg(frame->width).arg(frame->height));
        }
        if (outputWidth < 2 || outputHeight < 2) {
            throw RecordingRendererError::readerFailed(
                QStringLiteral("pictures of %1 × %2 pixels cannot be made").arg(outputWidth).arg(outputHeight));
        }
        std::array<const std::uint8_t*, 4> source{frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
        int sourceWidth = frame->width;
        int sourceHeight = frame->height;
        const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
        if (crop && planar420) {
            const double toSourceX = double(frame->width) / outputWidth;
            const double toSourceY = double(frame->height) / outputHeight;
            const int left = std::clamp(int(crop->x() * toSourceX) / 2 * 2, 0, frame->width - 2);
            const int top = std::clamp(int(crop->y() * toSourceY) / 2 * 2, 0, frame->height - 2);
            sourceWidth = std::clamp(int(std::lround(crop->width() * toSourceX)), 2, frame->width - left);
            sourceHeight = std::clamp(int(std::lround(crop->height() * toSourceY)), 2, frame->height - top);
            source[0] += std::ptrdiff_t(top) * frame->linesize[0] + left;
            source[1] += std::ptrdiff_t(top / 2) * frame->linesize[1] + left / 2;
            source[2] += std::ptrdiff_t(top / 2) * frame->linesize[2] + left / 2;
        }
        SwsContext* const previous = scaler;
        scaler = sws_getCachedContext(scaler, sourceWidth, sourceHeight, AVPixelFormat(frame->format), outputWidth,
                                      outputHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) {
            throw RecordingRendererError::readerFailed(QStringLiteral("no conversion to BGRA"));
        }
        if (scaler != previous || sourceWidth != frame->width || sourceHeight != frame->height) {
            // The recorder's limited-range BT.709 back to full-range RGB.
            const int colours = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
            sws_setColorspaceDetails(scaler, sws_getCoefficients(colours), frame->color_range == AVCOL_RANGE_JPEG,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        // swscale's vector code writes whole blocks, past the end of a row
        // and of the picture: rows aligned to 64 bytes and room to spare.
        const int stride = (outputWidth * 4 + 63) & ~63;
        auto* buffer = static_cast<std::uint8_t*>(av_mallocz(std::size_t(stride) * std::size_t(outputHeight + 2)));
        if (!buffer) {
            throw RecordingRendererError::readerFailed(QStringLiteral("out of memory"));
        }
        QImage image(
            buffer, outputWidth, outputHeight, stride, QImage::Format_RGB32, [](void* data) { av_free(data); }, buffer);
        // swscale reads four plane pointers and strides whatever the format.
        std::array<std::uint8_t*, 4> planes{buffer, nullptr, nullptr, nullptr};
        const std::array<int, 4> strides{stride, 0, 0, 0};
        sws_scale(scaler, source.data(), frame->linesize, 0, sourceHeight, planes.data(), strides.data());
        if (crop && !planar420) {
            return FrameTransform::zoom(image, outputWidth / crop->width(), crop->center().x(), crop->center().y(),
                                        outputWidth, outputHeight);
        }
        return image;
    }
};

VideoFrameReader::VideoFrameReader(const QString& path) : m_impl(std::make_unique<Impl>())
{
    Impl& impl = *m_impl;
    int status = avformat_open_input(&impl.format, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (status < 0) {
        throw RecordingRendererError::assetLoadFailed(path, VideoFileWriter::errorText(status));
    }
    status = avformat_find_stream_info(impl.format, nullptr);
    if (status < 0) {
        throw RecordingRendererError::assetLoadFailed(path, VideoFileWriter::errorText(status));
    }
    impl.streamIndex = av_find_best_stream(impl.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (impl.streamIndex < 0) {
        throw RecordingRendererError::noVideoTrack(path);
    }
    const AVStream* stream = impl.format->streams[impl.streamIndex];
    impl.timeBase = stream->time_base;
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
        impl.frameRate = av_q2d(stream->avg_frame_rate);
    }
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        throw RecordingRendererError::readerSetupFailed(QStringLiteral("no decoder for the video track"));
    }
    impl.decoder = avcodec_alloc_context3(codec);
    if (!impl.decoder) {
        throw RecordingRendererError::readerSetupFailed(QStringLiteral("out of memory"));
    }
    status = avcodec_parameters_to_context(impl.decoder, stream->codecpar);
    if (status >= 0) {
        status = avcodec_open2(impl.decoder, codec, nullptr);
    }
    if (status < 0) {
        throw RecordingRendererError::readerSetupFailed(VideoFileWriter::errorText(status));
    }
    impl.packet = av_packet_alloc();
    impl.frame = av_frame_alloc();
    if (!impl.packet || !impl.frame) {
        throw RecordingRendererError::readerSetupFailed(QStringLiteral("out of memory"));
    }
    impl.outputWidth = stream->codecpar->width;
    impl.outputHeight = stream->codecpar->height;
}

VideoFrameReader::~VideoFrameReader() = default;

int VideoFrameReader::width() const
{
    return m_impl->format->streams[m_impl->streamIndex]->codecpar->width;
}

int VideoFrameReader::height() const
{
    return m_impl->format->streams[m_impl->streamIndex]->codecpar->height;
}

double VideoFrameReader::averageFrameRate() const
{
    return m_impl->frameRate;
}

void VideoFrameReader::setOutputSize(int width, int height)
{
    if (width < 2 || height < 2) {
        throw RecordingRendererError::readerSetupFailed(
            QStringLiteral("pictures of %1 × %2 pixels cannot be made").arg(width).arg(height));
    }
    m_impl->outputWidth = width;
    m_impl->outputHeight = height;
}

std::optional<VideoFrameReader::Timing> VideoFrameReader::advance()
{
    Impl& impl = *m_impl;
    av_frame_unref(impl.frame);
    while (!impl.ended) {
        const int received = avcodec_receive_frame(impl.decoder, impl.frame);
        if (received == 0) {
            // A frame without a picture (or without a time) has nothing
            // to show.
            if (!impl.frame->data[0] || impl.frame->best_effort_timestamp == AV_NOPTS_VALUE) {
                av_frame_unref(impl.frame);
                continue;
            }
            const std::int64_t pts = impl.frame->best_effort_timestamp;
            return Timing{double(pts) * av_q2d(impl.timeBase) * 1000.0,
                          av_rescale_q(pts, impl.timeBase, AVRational{1, 90000})};
        }
        if (received == AVERROR_EOF) {
            impl.ended = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            throw RecordingRendererError::readerFailed(VideoFileWriter::errorText(received));
        }
        if (impl.draining) {
            impl.ended = true;
            break;
        }
        const int read = av_read_frame(impl.format, impl.packet);
        if (read == AVERROR_EOF) {
            impl.draining = true;
            avcodec_send_packet(impl.decoder, nullptr);
            continue;
        }
        if (read < 0) {
            throw RecordingRendererError::readerFailed(VideoFileWriter::errorText(read));
        }
        if (impl.packet->stream_index == impl.streamIndex) {
            const int sent = avcodec_send_packet(impl.decoder, impl.packet);
            av_packet_unref(impl.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                throw RecordingRendererError::readerFailed(VideoFileWriter::errorText(sent));
            }
        } else {
            av_packet_unref(impl.packet);
        }
    }
    return std::nullopt;
}

QImage VideoFrameReader::picture(const std::optional<QRectF>& crop)
{
    return m_impl->picture(crop);
}

std::optional<VideoFrameReader::Frame> VideoFrameReader::next()
{
    const auto timing = advance();
    if (!timing) {
        return std::nullopt;
    }
    return Frame{picture(std::nullopt), timing->tMs, timing->ticks};
}

}  // namespace diruzu
