#pragma once

// The detection model on OpenCV's DNN module, reading an ONNX file.
//
// The model's contract: one input "images" of fixed shape [1, 3, H, W],
// RGB scaled to 0…1, the whole image stretched to W × H; one output
// [1, 4 + C, N]: for each of N boxes its centre x, centre y, width and height
// in input pixels, then C class scores. A box's confidence is its highest
// score (the classes are not read). Boxes below the model's stored
// confidence threshold are dropped and the rest go through non-maximum
// suppression at its stored IoU threshold (metadata "confidenceThreshold"
// and "iouThreshold"; 0 and 0.45 when absent), as a Core ML detector
// applies its own defaults.

#include "platform/DetectionModelRunner.h"

namespace diruzu {

class OpenCvDetectionModelRunner final : public DetectionModelRunner {
public:
    static constexpr double kDefaultConfidenceThreshold = 0;
    static constexpr double kDefaultIouThreshold = 0.45;

    QStringList modelFileExtensions() const override { return {QStringLiteral("onnx")}; }
    std::shared_ptr<DetectionModel> loadModel(const QString& path) override;
};

}  // namespace diruzu
