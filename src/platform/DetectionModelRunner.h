#pragma once

// Running an object-detection model shipped with the application (Core ML
// with Vision's model request in its place): loading the model file and
// asking a loaded model for the boxes it finds in an image.
//
// Coordinates: boxes are normalised to the image (0…1 on both axes) with the
// origin at the image's bottom-left corner and y up, as Vision reports them.
// The whole image is stretched to the model's input size (no cropping, no
// kept aspect ratio).

#include "core/Error.h"
#include "core/Geometry.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace diruzu {

struct DetectedObjectObservation {
    // Normalised, bottom-left origin.
    Rect boundingBox;
    // 0…1.
    float confidence = 0;
    friend bool operator==(const DetectedObjectObservation&, const DetectedObjectObservation&) = default;
};

// A model file that does not load or an inference that fails.
class DetectionModelError : public Error {
public:
    explicit DetectionModelError(QString description) : m_description(std::move(description)) {}
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override
    {
        return QStringLiteral("DetectionModelError(\"%1\")").arg(m_description);
    }

private:
    QString m_description;
};

// A loaded model. Whoever holds it keeps it alive; it may be used from any
// thread, and runs one inference at a time (callers queue behind each other).
class DetectionModel {
public:
    virtual ~DetectionModel() = default;

    // The boxes the model keeps after its own confidence pre-filter and
    // non-maximum suppression, highest confidence first. Throws
    // `DetectionModelError`.
    virtual std::vector<DetectedObjectObservation> detectObjects(const QImage& image) = 0;
};

class DetectionModelRunner {
public:
    virtual ~DetectionModelRunner() = default;

    // The file extensions (without the dot) of the models this runner loads,
    // in the order a bundle's resources are searched for them.
    virtual QStringList modelFileExtensions() const = 0;

    // Loads the model at `path`; blocks the calling thread (any thread).
    // Throws `DetectionModelError`.
    virtual std::shared_ptr<DetectionModel> loadModel(const QString& path) = 0;
};

}  // namespace diruzu
