#include "RazovaDriverCore/VideoFileInfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <QFile>

#include <algorithm>
#include <limits>

namespace diruzu {

std::optional<VideoFileInfo> VideoFileInfo::read(const QString& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        return std::nullopt;
    }
    struct Closer {
        AVFormatContext** format;
        ~Closer() { avformat_close_input(format); }
    } closer{&format};
    if (avformat_find_stream_info(format, nullptr) < 0) {
        return std::nullopt;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return std::nullopt;
    }
    const AVStream* stream = format->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;
    VideoFileInfo info;
    info.codecName = QString::fromUtf8(avcodec_get_name(parameters->codec_id));
    info.width = parameters->width;
    info.height = parameters->height;
    info.colorPrimaries = QString::fromUtf8(av_color_primaries_name(parameters->color_primaries));
    info.transferCharacteristic = QString::fromUtf8(av_color_transfer_name(parameters->color_trc));
    info.colorSpace = QString::fromUtf8(av_color_space_name(parameters->color_space));

    AVPacket* packet = av_packet_alloc();
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    while (packet && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            ++info.frameCount;
            if (packet->pts != AV_NOPTS_VALUE) {
                first = std::min(first, packet->pts);
                last = std::max(last, packet->pts);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (info.frameCount > 0 && first <= last) {
        const double tick = av_q2d(stream->time_base) * 1000.0;
        info.firstPresentationMs = double(first) * tick;
        info.lastPresentationMs = double(last) * tick;
    }
    return info;
}

}  // namespace diruzu
