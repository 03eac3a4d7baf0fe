#pragma once

// What the companion shows while the user talks to it: the voice pill (a
// three-bar level glyph beside a few lines of text) and the thinking spinner.
// Plain values drawn with a painter; the host says where and how visible,
// and passes the animation phases it keeps on its clock.

#include "core/Geometry.h"

#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace diruzu {

struct MiniAudioGlyph {
    static constexpr double kFrameSize = 18;
    // The idle pulse tables; the glyph breathes from the first to the
    // second and back, 0.48 s each way, for as long as it is shown.
    static constexpr double kNotPulsing[3] = {0.15, 1.0, 0.35};
    static constexpr double kPulsing[3] = {1.0, 0.15, 0.65};
    static constexpr double kPulseSeconds = 0.48;

    double audioPowerLevel = 0;
    std::vector<double> barProfile;

    // Height of bar `bar` (0, 1 or 2) with the pulse `pulseProgress` of the
    // way from the not-pulsing table to the pulsing one. A profile entry
    // that is missing counts as 0.
    double barHeight(int bar, double pulseProgress) const;
    // The three bars in an 18-point frame at `topLeft`.
    void paint(QPainter& painter, Point topLeft, double pulseProgress) const;
};

struct BlueCursorWaveformView {
    static constexpr int kQuestionCharacterLimit = 240;
    static constexpr int kStatusCharacterLimit = 240;
    static constexpr int kLiveTailCharacterCount = 150;
    static constexpr int kLiveTailWordSearchCharacters = 23;
    static constexpr int kLiveTranscriptLineLimit = 4;
    static constexpr double kMinimumHeight = 34;
    static constexpr double kLevelChangeSeconds = 0.08;
    static inline const QString kListeningText = QStringLiteral("Listening");
    static inline const QString kAnswerHint = QStringLiteral("  · hold ⌃⌥ to answer");
    static inline const std::vector<double> kBarProfile{0.45, 1.0, 0.78};

    double audioPowerLevel = 0;
    std::optional<QString> transcript;
    bool isQuestion = false;
    bool showsTailOfLiveTranscript = false;

    // The text shown, counted in user-perceived characters.
    QString displayText() const;
    // The pill's own size.
    Size idealSize() const;
    // The pill centred at `center`.
    void paint(QPainter& painter, Point center, double opacity, double pulseProgress) const;
};

struct BlueCursorSpinnerView {
    static constexpr double kFrameSize = 14;
    // One turn each 0.8 s, for as long as it is shown.
    static constexpr double kTurnSeconds = 0.8;

    // The ring centred at `center`, turned by `rotationDegrees`.
    static void paint(QPainter& painter, Point center, double opacity, double rotationDegrees);
};

}  // namespace diruzu
