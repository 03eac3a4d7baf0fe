#include "platform/linux/vision/OnnxModelInfo.h"

#include <cstdint>

namespace diruzu {

namespace {

// The fields of the ONNX messages that are read here.
constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kModelMetadataProps = 14;
constexpr std::uint64_t kGraphInput = 11;
constexpr std::uint64_t kValueInfoName = 1;
constexpr std::uint64_t kValueInfoType = 2;
constexpr std::uint64_t kTypeTensorType = 1;
constexpr std::uint64_t kTensorShape = 2;
constexpr std::uint64_t kShapeDim = 1;
constexpr std::uint64_t kDimValue = 1;
constexpr std::uint64_t kEntryKey = 1;
constexpr std::uint64_t kEntryValue = 2;

enum WireType : std::uint64_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

struct MalformedModel {
    const char* reason;
};

// One field of a message: its number, and its value as an integer or as the
// bytes it spans.
struct Field {
    std::uint64_t number = 0;
    std::uint64_t wireType = 0;
    std::uint64_t integer = 0;
    const char* data = nullptr;
    std::size_t size = 0;
};

class MessageReader {
public:
    MessageReader(const char* data, std::size_t size) : m_position(data), m_end(data + size) {}

    bool atEnd() const { return m_position == m_end; }

    Field next()
    {
        Field field;
        const std::uint64_t key = readVarint();
        field.number = key >> 3;
        field.wireType = key & 7;
        switch (field.wireType) {
        case varint: field.integer = readVarint(); break;
        case fixed64: skip(8); break;
        case fixed32: skip(4); break;
        case lengthDelimited: {
            const std::uint64_t length = readVarint();
            if (length > static_cast<std::uint64_t>(m_end - m_position)) {
                throw MalformedModel{"a field runs past the end of its message"};
            }
            field.data = m_position;
            field.size = static_cast<std::size_t>(length);
            m_position += length;
            break;
        }
        default: throw MalformedModel{"a field has an unknown wire type"};
        }
        return field;
    }

private:
    std::uint64_t readVarint()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_position == m_end) {
                throw MalformedModel{"the file ends inside a number"};
            }
            const auto byte = static_cast<unsigned char>(*m_position++);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        throw MalformedModel{"a number is longer than ten bytes"};
    }
    void skip(std::size_t count)
    {
        if (count > static_cast<std::size_t>(m_end - m_position)) {
            throw MalformedModel{"a field runs past the end of its message"};
        }
        m_position += count;
    }

    const char* m_position;
    const char* m_end;
};

QString text(const Field& field)
{
    return QString::fromUtf8(field.data, static_cast<qsizetype>(field.size));
}

bool isMessage(const Field& field, std::uint64_t number)
{
    return field.number == number && field.wireType == lengthDelimited;
}

std::vector<std::optional<long long>> readShape(const Field& shapeField)
{
    std::vector<std::optional<long long>> dimensions;
    MessageReader shape(shapeField.data, shapeField.size);
    while (!shape.atEnd()) {
        const Field dimension = shape.next();
        if (!isMessage(dimension, kShapeDim)) {
            continue;
        }
        std::optional<long long> size;
        MessageReader reader(dimension.data, dimension.size);
        while (!reader.atEnd()) {
            const Field value = reader.next();
            if (value.number == kDimValue && value.wireType == varint) {
                size = static_cast<long long>(value.integer);
            }
        }
        dimensions.push_back(size);
    }
    return dimensions;
}

void readInput(const Field& inputField, OnnxModelInfo& info)
{
    QString name;
    std::vector<std::optional<long long>> dimensions;
    MessageReader input(inputField.data, inputField.size);
    while (!input.atEnd()) {
        const Field field = input.next();
        if (isMessage(field, kValueInfoName)) {
            name = text(field);
        } else if (isMessage(field, kValueInfoType)) {
            MessageReader type(field.data, field.size);
            while (!type.atEnd()) {
                const Field tensor = type.next();
                if (!isMessage(tensor, kTypeTensorType)) {
                    continue;
                }
                MessageReader tensorReader(tensor.data, tensor.size);
                while (!tensorReader.atEnd()) {
                    const Field shape = tensorReader.next();
                    if (isMessage(shape, kTensorShape)) {
                        dimensions = readShape(shape);
                    }
                }
            }
        }
    }
    info.inputShapes[name] = std::move(dimensions);
}

void readMetadataEntry(const Field& entryField, OnnxModelInfo& info)
{
    QString key;
    QString value;
    MessageReader entry(entryField.data, entryField.size);
    while (!entry.atEnd()) {
        const Field field = entry.next();
        if (isMessage(field, kEntryKey)) {
            key = text(field);
        } else if (isMessage(field, kEntryValue)) {
            value = text(field);
        }
    }
    info.metadata[key] = value;
}

}  // namespace

std::optional<OnnxModelInfo> OnnxModelInfo::read(const QByteArray& bytes, QString* problem)
{
    OnnxModelInfo info;
    bool hasGraph = false;
    try {
        MessageReader model(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        while (!model.atEnd()) {
            const Field field = model.next();
            if (isMessage(field, kModelGraph)) {
                hasGraph = true;
                MessageReader graph(field.data, field.size);
                while (!graph.atEnd()) {
                    const Field graphField = graph.next();
                    if (isMessage(graphField, kGraphInput)) {
                        readInput(graphField, info);
                    }
                }
            } else if (isMessage(field, kModelMetadataProps)) {
                readMetadataEntry(field, info);
            }
        }
    } catch (const MalformedModel& malformed) {
        if (problem) {
            *problem = QString::fromLatin1(malformed.reason);
        }
        return std::nullopt;
    }
    if (!hasGraph) {
        if (problem) {
            *problem = QStringLiteral("the file holds no model graph");
        }
        return std::nullopt;
    }
    return info;
}

}  // namespace diruzu
