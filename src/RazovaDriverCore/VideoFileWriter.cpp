#include "RazovaDriverCore/VideoFileWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFile>

#include <array>

namespace diruzu {

std::optional<QString> VideoRecorderError::errorDescription() const
{
    switch (m_kind) {
    case Kind::startWritingFailed: return QStringLiteral("AVAssetWriter.startWriting failed: ") + m_text;
    case Kind::noDisplay: return QStringLiteral("no main display available for video capture");
    case Kind::assetWriterInputRejected: return QStringLiteral("AVAssetWriter rejected the video input configuration");
    case Kind::alreadyStarted: return QStringLiteral("video capture already started for this recorder");
    }
    return std::nullopt;
}

QString VideoRecorderError::selfDescription() const
{
    switch (m_kind) {
    case Kind::startWritingFailed: return QStringLiteral("VideoRecorderError.startWritingFailed(\"%1\")").arg(m_text);
    case Kind::noDisplay: return QStringLiteral("VideoRecorderError.noDisplay");
    case Kind::assetWriterInputRejected: return QStringLiteral("VideoRecorderError.assetWriterInputRejected");
    case Kind::alreadyStarted: return QStringLiteral("VideoRecorderError.alreadyStarted");
    }
    return QStringLiteral("VideoRecorderError");
}

namespace {

QString ffmpegErrorText(int code)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return QString::fromUtf8(text.data());
}

}  // namespace

struct VideoFileWriter::Impl {
    QString path;
    int width = 0;
    int height = 0;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool fileOpen = false;
    bool finished = false;
    std::int64_t framesSent = 0;

    ~Impl()
    {
        if (fileOpen) {
            avio_closep(&format->pb);
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        avformat_free_context(format);
    }

    // Every packet the encoder has ready, into the file.
    std::optional<QString> writeReadyPackets()
    {
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return std::nullopt;
            }
            if (received < 0) {
                return ffmpegErrorText(received);
            }
            // Without a duration the last frame lies outside the file's
            // edit list and readers drop it: one frame at the nominal rate.
            if (packet->duration <= 0 && codec->framerate.num > 0) {
                packet->duration = av_rescale_q(1, av_inv_q(codec->framerate), codec->time_base);
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(format, packet);
            if (written < 0) {
                return ffmpegErrorText(written);
            }
        }
    }
};

QString VideoFileWriter::errorText(int code)
{
    return ffmpegErrorText(code);
}

std::int64_t VideoFileWriter::ticksFor(Nanoseconds presentationTime)
{
    return av_rescale_q(presentationTime.count(), AVRational{1, 1'000'000'000}, AVRational{1, int(timeBase)});
}

VideoFileWriter::VideoFileWriter(QString path, const Settings& settings) : m_impl(std::make_unique<Impl>())
{
    Impl& impl = *m_impl;
    impl.path = std::move(path);
    impl.width = settings.width;
    impl.height = settings.height;
    const QByteArray pathBytes = QFile::encodeName(impl.path);
    // FFmpeg's progress and statistics lines would go to standard error;
    // only its errors may.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    static_cast<void>(quiet);

    int status = avformat_alloc_output_context2(&impl.format, nullptr, "mp4", pathBytes.constData());
    if (status < 0 || !impl.format) {
        throw VideoRecorderError::startWritingFailed(ffmpegErrorText(status));
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) {
        throw VideoRecorderError::assetWriterInputRejected();
    }
    impl.codec = avcodec_alloc_context3(encoder);
    impl.codec->width = settings.width;
    impl.codec->height = settings.height;
    impl.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    impl.codec->time_base = AVRational{1, int(timeBase)};
    impl.codec->framerate = AVRational{settings.framesPerSecond, 1};
    impl.codec->bit_rate = settings.averageBitRate;
    impl.codec->color_primaries = AVCOL_PRI_BT709;
    impl.codec->color_trc = AVCOL_TRC_BT709;
    impl.codec->colorspace = AVCOL_SPC_BT709;
    impl.codec->color_range = AVCOL_RANGE_MPEG;
    if (impl.format->oformat->flags & AVFMT_GLOBALHEADER) {
        impl.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    av_opt_set(impl.codec->priv_data, "profile", "high", 0);
    av_opt_set(impl.codec->priv_data, "preset", settings.preset.toUtf8().constData(), 0);
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 != 0 || settings.height % 2 != 0
        || avcodec_open2(impl.codec, encoder, nullptr) < 0) {
        throw VideoRecorderError::assetWriterInputRejected();
    }
    impl.stream = avformat_new_stream(impl.format, nullptr);
    if (!impl.stream || avcodec_parameters_from_context(impl.stream->codecpar, impl.codec) < 0) {
        throw VideoRecorderError::assetWriterInputRejected();
    }
    impl.stream->time_base = impl.codec->time_base;

    status = avio_open(&impl.format->pb, pathBytes.constData(), AVIO_FLAG_WRITE);
    if (status < 0) {
        throw VideoRecorderError::startWritingFailed(ffmpegErrorText(status));
    }
    impl.fileOpen = true;
    status = avformat_write_header(impl.format, nullptr);
    if (status < 0) {
        const QString text = ffmpegErrorText(status);
        m_impl.reset();
        QFile::remove(QFile::decodeName(pathBytes));
        throw VideoRecorderError::startWritingFailed(text);
    }

    impl.scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height,
                                 AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    impl.frame = av_frame_alloc();
    impl.packet = av_packet_alloc();
    if (!impl.scaler || !impl.frame || !impl.packet) {
        m_impl.reset();
        QFile::remove(QFile::decodeName(pathBytes));
        throw VideoRecorderError::startWritingFailed(QStringLiteral("out of memory"));
    }
    // Full-range RGB in, limited-range BT.709 out, as the stream's colour
    // tags say.
    sws_setColorspaceDetails(impl.scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                             0, 1 << 16, 1 << 16);
    impl.frame->format = AV_PIX_FMT_YUV420P;
    impl.frame->width = settings.width;
    impl.frame->height = settings.height;
    if (av_frame_get_buffer(impl.frame, 0) < 0) {
        m_impl.reset();
        QFile::remove(QFile::decodeName(pathBytes));
        throw VideoRecorderError::startWritingFailed(QStringLiteral("out of memory"));
    }
}

VideoFileWriter::~VideoFileWriter() = default;

std::optional<QString> VideoFileWriter::convert(const QImage& bgra)
{
    Impl& impl = *m_impl;
    if (bgra.format() != QImage::Format_ARGB32 && bgra.format() != QImage::Format_RGB32) {
        return QStringLiteral("the frame is not 32-bit BGRA");
    }
    if (bgra.width() < impl.width || bgra.height() < impl.height) {
        return QStringLiteral("the frame is smaller than the video");
    }
    const int writable = av_frame_make_writable(impl.frame);
    if (writable < 0) {
        return ffmpegErrorText(writable);
    }
    // Only the top-left width × height is read: an odd-sized capture loses
    // its last column or row, every other pixel stays where it was.
    const std::array<const std::uint8_t*, 1> source{bgra.constBits()};
    const std::array<int, 1> stride{static_cast<int>(bgra.bytesPerLine())};
    sws_scale(impl.scaler, source.data(), stride.data(), 0, impl.height, impl.frame->data, impl.frame->linesize);
    return std::nullopt;
}

std::optional<QString> VideoFileWriter::append(const QImage& bgra, std::int64_t ticks)
{
    Impl& impl = *m_impl;
    if (impl.finished) {
        return QStringLiteral("the video is already finished");
    }
    if (auto problem = convert(bgra)) {
        return problem;
    }
    impl.frame->pts = ticks;
    const int sent = avcodec_send_frame(impl.codec, impl.frame);
    if (sent < 0) {
        return ffmpegErrorText(sent);
    }
    ++impl.framesSent;
    return impl.writeReadyPackets();
}

std::optional<QString> VideoFileWriter::finish()
{
    Impl& impl = *m_impl;
    if (impl.finished) {
        return std::nullopt;
    }
    impl.finished = true;
    // The encoder holds frames back for its look-ahead; they come out now.
    const int flushed = avcodec_send_frame(impl.codec, nullptr);
    std::optional<QString> problem = flushed < 0 ? std::optional(ffmpegErrorText(flushed)) : impl.writeReadyPackets();
    const int trailer = av_write_trailer(impl.format);
    if (!problem && trailer < 0) {
        problem = ffmpegErrorText(trailer);
    }
    impl.fileOpen = false;
    const int closed = avio_closep(&impl.format->pb);
    if (!problem && closed < 0) {
        problem = ffmpegErrorText(closed);
    }
    return problem;
}

std::int64_t VideoFileWriter::framesWritten() const
{
    return m_impl->framesSent;
}

}  // namespace diruzu
