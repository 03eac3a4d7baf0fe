#pragma once

// The control a static text labels. Forms often name a field or a slider only
// by a text beside it: the label search then finds the text, which takes no
// typing and holds no value. The control is the one whose "AXTitleUIElement"
// is the text, else the nearest control of the wanted kind on the text's row
// (either side), else the nearest one just below it, within the text's window
// or sheet and that window's frame. A control whose own title or description
// names something else is not taken.

#include "core/Geometry.h"
#include "grounding/ElementResolver.h"
#include "platform/AccessibilityService.h"

#include <QSet>
#include <QString>

#include <optional>

namespace diruzu {

class LabelledControl {
public:
    static const QString staticTextRole;

    // Whether the resolution is a static text the finder can start from.
    static bool isStaticTextLabel(const ElementResolver::Resolution& resolution);

    // The resolution of the control that `label` (a static text found for
    // the step's label) labels, among elements of `roles`; none when no
    // control qualifies. The answer keeps the label and source and carries
    // the control's element, role, frame and its centre as the point.
    static std::optional<ElementResolver::Resolution>
    find(AccessibilityService& accessibility, const ElementResolver::Resolution& label, const QSet<QString>& roles);
};

}  // namespace diruzu
