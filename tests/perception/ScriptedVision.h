#pragma once

// Stand-ins for the host's text recogniser and detection model runner whose
// answers a test writes in pixels of the analysed image (top-left origin);
// they hand them out normalised with the origin at the bottom left, as the
// platform does. Either can be held at a gate until the test (or the other
// pass) opens it, and the model remembers whether it was destroyed while an
// inference was running. The warm-up's 64 × 64 image never waits.

#include "core/Geometry.h"
#include "platform/DetectionModelRunner.h"
#include "platform/TextRecognizer.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace diruzu::testing {

inline Rect normalizedBottomLeft(const Rect& pixelBox, double width, double height)
{
    return Rect(pixelBox.origin.x / width, 1.0 - (pixelBox.origin.y + pixelBox.size.height) / height,
                pixelBox.size.width / width, pixelBox.size.height / height);
}

inline bool isWarmUpImage(const QImage& image)
{
    return image.width() == 64 && image.height() == 64;
}

// A gate that opens once and stays open.
class Gate {
public:
    void open()
    {
        const std::lock_guard lock(m_mutex);
        if (!m_opened) {
            m_opened = true;
            m_promise.set_value();
        }
    }
    void wait() const { m_future.wait(); }

private:
    std::mutex m_mutex;
    bool m_opened = false;
    std::promise<void> m_promise;
    std::shared_future<void> m_future = m_promise.get_future().share();
};

struct ScriptedText {
    QString string;
    Rect pixelBox;
    float confidence = 0.9f;
};

class ScriptedTextRecognizer final : public TextRecognizer {
public:
    std::vector<ScriptedText> lines;
    std::optional<QString> failure;
    // Opened when a detection's recognition has finished.
    std::shared_ptr<Gate> finished = std::make_shared<Gate>();
    std::atomic<int> calls{0};

    std::vector<RecognizedTextObservation> recognizeText(const QImage& image, const TextRecognitionRequest&) override
    {
        ++calls;
        if (isWarmUpImage(image)) {
            return {};
        }
        struct OpenWhenDone {
            Gate& gate;
            ~OpenWhenDone() { gate.open(); }
        } done{*finished};
        if (failure) {
            throw TextRecognitionError(*failure);
        }
        std::vector<RecognizedTextObservation> observations;
        for (const ScriptedText& line : lines) {
            observations.push_back(
                {normalizedBottomLeft(line.pixelBox, image.width(), image.height()), {{line.string, line.confidence}}});
        }
        return observations;
    }
};

struct ScriptedBox {
    Rect pixelBox;
    float confidence = 0.9f;
};

// What every model made by one runner shares with the test.
struct ScriptedModelState {
    std::vector<ScriptedBox> boxes;
    std::optional<QString> failure;
    // Inferences (other than the warm-up's) wait for every gate listed here,
    // the n-th inference for gates[n] when there is one.
    std::shared_ptr<Gate> waitFor;
    std::vector<std::shared_ptr<Gate>> perInference;
    std::atomic<int> inferences{0};
    std::atomic<int> running{0};
    std::atomic<bool> destroyedWhileRunning{false};
    std::atomic<int> destroyed{0};
};

class ScriptedModel final : public DetectionModel {
public:
    explicit ScriptedModel(std::shared_ptr<ScriptedModelState> state) : m_state(std::move(state)) {}
    ~ScriptedModel() override
    {
        if (m_state->running > 0) {
            m_state->destroyedWhileRunning = true;
        }
        ++m_state->destroyed;
    }

    std::vector<DetectedObjectObservation> detectObjects(const QImage& image) override
    {
        if (isWarmUpImage(image)) {
            return {};
        }
        ++m_state->running;
        struct Done {
            std::atomic<int>& running;
            ~Done() { --running; }
        } done{m_state->running};
        const int index = m_state->inferences++;
        if (m_state->waitFor) {
            m_state->waitFor->wait();
        }
        if (index < static_cast<int>(m_state->perInference.size()) && m_state->perInference[index]) {
            m_state->perInference[index]->wait();
        }
        if (m_state->failure) {
            throw DetectionModelError(*m_state->failure);
        }
        std::vector<DetectedObjectObservation> observations;
        for (const ScriptedBox& box : m_state->boxes) {
            observations.push_back({normalizedBottomLeft(box.pixelBox, image.width(), image.height()), box.confidence});
        }
        return observations;
    }

private:
    std::shared_ptr<ScriptedModelState> m_state;
};

class ScriptedModelRunner final : public DetectionModelRunner {
public:
    std::shared_ptr<ScriptedModelState> state = std::make_shared<ScriptedModelState>();
    std::optional<QString> loadFailure;
    std::atomic<int> loads{0};

    QStringList modelFileExtensions() const override { return {QStringLiteral("mlmodelc"), QStringLiteral("model")}; }
    std::shared_ptr<DetectionModel> loadModel(const QString&) override
    {
        ++loads;
        if (loadFailure) {
            throw DetectionModelError(*loadFailure);
        }
        return std::make_shared<ScriptedModel>(state);
    }
};

}  // namespace diruzu::testing
