#include "platform/TextRecognizer.h"

namespace diruzu {

std::vector<RecognizedTextObservation> TextRecognizer::recognizeTextInRegion(const QImage& image, const QRect& region,
                                                                             const TextRecognitionRequest& request)
{
    const QRect part = region.intersected(image.rect());
    if (part == image.rect()) {
        return recognizeText(image, request);
    }
    if (part.isEmpty()) {
        return {};
    }
    // The crop is read as an image of its own; its boxes and the minimum
    // height go back to the whole image.
    const double width = image.width();
    const double height = image.height();
    TextRecognitionRequest cropRequest = request;
    cropRequest.minimumTextHeight = request.minimumTextHeight * height / part.height();
    std::vector<RecognizedTextObservation> observations = recognizeText(image.copy(part), cropRequest);
    for (RecognizedTextObservation& observation : observations) {
        const Rect& box = observation.boundingBox;
        const double left = part.left() + box.origin.x * part.width();
        const double bottom = part.top() + (1.0 - box.origin.y) * part.height();
        observation.boundingBox = Rect(left / width, 1.0 - bottom / height, box.size.width * part.width() / width,
                                       box.size.height * part.height() / height);
    }
    return observations;
}

}  // namespace diruzu
