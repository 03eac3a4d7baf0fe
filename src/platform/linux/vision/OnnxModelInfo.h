#pragma once

// What the detection model runner needs to know of an ONNX file that OpenCV
// does not tell: the fixed size of the image input and the thresholds stored
// in the model's metadata. Read straight from the file's protocol-buffer
// encoding, every length checked, so a damaged or hostile file gives an error
// rather than a read past its end.

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace diruzu {

struct OnnxModelInfo {
    // The graph inputs' dimensions by name; a dimension without a fixed
    // size reads as nothing.
    std::map<QString, std::vector<std::optional<long long>>> inputShapes;
    // The model's "metadata_props" entries.
    std::map<QString, QString> metadata;

    // Nothing, with `problem` set, when the bytes are not a readable model.
    static std::optional<OnnxModelInfo> read(const QByteArray& bytes, QString* problem);
};

}  // namespace diruzu
