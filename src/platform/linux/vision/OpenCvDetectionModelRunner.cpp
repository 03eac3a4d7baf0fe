#include "platform/linux/vision/OpenCvDetectionModelRunner.h"

#include "platform/linux/vision/OnnxModelInfo.h"

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

namespace diruzu {

namespace {

const QString kInputName = QStringLiteral("images");

struct PixelBox {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    float confidence = 0;
};

double intersectionOverUnion(const PixelBox& a, const PixelBox& b)
{
    const double overlapWidth = std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left);
    const double overlapHeight = std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top);
    if (overlapWidth <= 0 || overlapHeight <= 0) {
        return 0;
    }
    const double overlap = overlapWidth * overlapHeight;
    const double united = a.width * a.height + b.width * b.height - overlap;
    return united > 0 ? overlap / united : 0;
}

// Highest confidence first (earlier boxes first on ties); a box goes when it
// overlaps a kept one by more than the threshold.
std::vector<PixelBox> suppressed(std::vector<PixelBox> boxes, double iouThreshold)
{
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const PixelBox& a, const PixelBox& b) { return a.confidence > b.confidence; });
    std::vector<PixelBox> kept;
    for (const PixelBox& box : boxes) {
        const bool overlapsKept = std::any_of(kept.begin(), kept.end(), [&](const PixelBox& other) {
            return intersectionOverUnion(box, other) > iouThreshold;
        });
        if (!overlapsKept) {
            kept.push_back(box);
        }
    }
    return kept;
}

double metadataNumber(const OnnxModelInfo& info, const char* key, double fallback)
{
    const auto entry = info.metadata.find(QString::fromLatin1(key));
    if (entry == info.metadata.end()) {
        return fallback;
    }
    bool ok = false;
    const double value = entry->second.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        throw DetectionModelError(
            QStringLiteral("The model's \"%1\" is not a number: \"%2\"").arg(QString::fromLatin1(key), entry->second));
    }
    return value;
}

class OpenCvDetectionModel final : public DetectionModel {
public:
    OpenCvDetectionModel(cv::dnn::Net net, int inputWidth, int inputHeight, double confidenceThreshold,
                         double iouThreshold)
        : m_net(std::move(net)), m_inputWidth(inputWidth), m_inputHeight(inputHeight),
          m_confidenceThreshold(confidenceThreshold), m_iouThreshold(iouThreshold)
    {
    }

    std::vector<DetectedObjectObservation> detectObjects(const QImage& image) override
    {
        if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
            throw DetectionModelError(QStringLiteral("The image is empty."));
        }
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        // The matrix only borrows the image's pixels; the blob is a copy.
        const cv::Mat pixels(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                             static_cast<std::size_t>(rgb.bytesPerLine()));
        cv::Mat output;
        try {
            const cv::Mat blob = cv::dnn::blobFromImage(pixels, 1.0 / 255.0, cv::Size(m_inputWidth, m_inputHeight),
                                                        cv::Scalar(), false, false, CV_32F);
            // One forward at a time: the network keeps its buffers between runs.
            const std::lock_guard lock(m_mutex);
            m_net.setInput(blob, kInputName.toStdString());
            output = m_net.forward().clone();
        } catch (const cv::Exception& error) {
            throw DetectionModelError(QStringLiteral("The model could not run: ") + QString::fromStdString(error.msg));
        }
        return decode(output);
    }

private:
    std::vector<DetectedObjectObservation> decode(const cv::Mat& output) const
    {
        if (output.dims != 3 || output.size[0] != 1 || output.size[1] < 5 || output.type() != CV_32F) {
            throw DetectionModelError(QStringLiteral("The model's output is not [1, 4 + classes, boxes]."));
        }
        const int rows = output.size[1];
        const int count = output.size[2];
        const cv::Mat table = output.reshape(1, rows);
        std::vector<PixelBox> candidates;
        for (int n = 0; n < count; ++n) {
            float confidence = table.at<float>(4, n);
            for (int row = 5; row < rows; ++row) {
                confidence = std::max(confidence, table.at<float>(row, n));
            }
            if (!(confidence >= m_confidenceThreshold)) {
                continue;
            }
            const double width = table.at<float>(2, n);
            const double height = table.at<float>(3, n);
            candidates.push_back(
                {table.at<float>(0, n) - width / 2, table.at<float>(1, n) - height / 2, width, height, confidence});
        }
        std::vector<DetectedObjectObservation> observations;
        for (const PixelBox& box : suppressed(std::move(candidates), m_iouThreshold)) {
            const double inputWidth = m_inputWidth;
            const double inputHeight = m_inputHeight;
            observations.push_back({Rect(box.left / inputWidth, 1.0 - (box.top + box.height) / inputHeight,
                                         box.width / inputWidth, box.height / inputHeight),
                                    box.confidence});
        }
        return observations;
    }

    std::mutex m_mutex;
    cv::dnn::Net m_net;
    int m_inputWidth;
    int m_inputHeight;
    double m_confidenceThreshold;
    double m_iouThreshold;
};

}  // namespace

std::shared_ptr<DetectionModel> OpenCvDetectionModelRunner::loadModel(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw DetectionModelError(QStringLiteral("The model file could not be opened: ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    QString problem;
    const auto info = OnnxModelInfo::read(bytes, &problem);
    if (!info) {
        throw DetectionModelError(QStringLiteral("The model file is not a readable ONNX model: ") + problem);
    }
    const auto input = info->inputShapes.find(kInputName);
    if (input == info->inputShapes.end()) {
        throw DetectionModelError(QStringLiteral("The model has no input \"images\"."));
    }
    const auto& shape = input->second;
    const auto fixed = [&](std::size_t index, long long expected) {
        return index < shape.size() && shape[index] && (expected == 0 ? *shape[index] > 0 : *shape[index] == expected);
    };
    constexpr long long kLargestSide = 16384;
    if (shape.size() != 4 || !fixed(0, 1) || !fixed(1, 3) || !fixed(2, 0) || !fixed(3, 0) || *shape[2] > kLargestSide
        || *shape[3] > kLargestSide) {
        throw DetectionModelError(QStringLiteral("The model's input \"images\" is not a fixed [1, 3, H, W]."));
    }
    const double confidenceThreshold = metadataNumber(*info, "confidenceThreshold", kDefaultConfidenceThreshold);
    const double iouThreshold = metadataNumber(*info, "iouThreshold", kDefaultIouThreshold);
    cv::dnn::Net net;
    try {
        net = cv::dnn::readNetFromONNX(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } catch (const cv::Exception& error) {
        throw DetectionModelError(QStringLiteral("OpenCV could not load the model: ")
                                  + QString::fromStdString(error.msg));
    }
    if (net.empty()) {
        throw DetectionModelError(QStringLiteral("OpenCV could not load the model."));
    }
    return std::make_shared<OpenCvDetectionModel>(std::move(net), static_cast<int>(*shape[3]),
                                                  static_cast<int>(*shape[2]), confidenceThreshold, iouThreshold);
}

}  // namespace diruzu
