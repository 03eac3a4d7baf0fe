#pragma once

// The accessibility tree resolver: which application's tree is read, batched
// reads of one element's attributes, the visiting order of an application's
// top-level children, the web area of a page and the search-predicate query
// (access); the numbered marks the live model sees (marks); and the element
// a step's label names (search).
//
// Coordinates: accessibility frames come top-left (origin at the primary
// display's top-left corner, y down); marks, resolved elements and every
// point handed in are global AppKit points (bottom-left origin, y up),
// converted with the primary display's height (`appKitFrame`).
//
// Every call is synchronous on the main thread and blocks it for at most the
// messaging timeouts of the elements it reads; the walks' deadlines are on
// the injected clock. The resolver keeps no state of its own: the marks it
// numbers go to the injected registry, the applications it finds without a
// tree to the injected flags, and the processes switched to web
// accessibility to one process-wide set.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "core/Geometry.h"
#include "platform/AccessibilityService.h"
#include "platform/Workspace.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace diruzu {

class AccessibilityMarkRegistry;
class NoAXTreeFlags;

// Carries the element a mark came from, so that a copied mark still names it.
struct AccessibilityElementReference {
    AXElement element;
};

class AccessibilityTreeResolver {
public:
    struct Environment {
        // The desktop (accessibility, workspace, displays) and the clock the
        // walks' deadlines run on.
        DriverEnvironment driver;
        // This application's own bundle identifier (none when it has none).
        std::optional<QString> ownBundleIdentifier;
        // The coordinator's most recent external application; may be empty.
        std::function<std::optional<RunningApplication>()> lastExternalApplication;
        // Where numbered marks are remembered; may be null (nothing is kept).
        AccessibilityMarkRegistry* markRegistry = nullptr;
        // Where applications without a tree are flagged; may be null.
        NoAXTreeFlags* noAXTreeFlags = nullptr;
    };

    explicit AccessibilityTreeResolver(Environment environment);

    // ================= Access =================

    struct TargetApplication {
        // Null when no application was found.
        AXElement applicationElement;
        std::optional<QString> bundleIdentifier;
    };

    // One element's nine attributes from one batched read.
    struct BatchedNodeAttributes {
        QString role;
        QString title;
        QString description;
        QString value;
        QString help;
        // Top-left accessibility coordinates. A missing position or size reads
        // as zero; a non-finite or out-of-range one gives no frame.
        std::optional<Rect> frame;
        QString placeholder;
        std::optional<double> numericValue;
        bool isEnabled = true;
    };

    // The hint's application (switched to web accessibility when it is a
    // Chromium-family one), else the remembered external one, else the
    // focused, the frontmost and the most recently launched regular one.
    TargetApplication targetApplication(const std::optional<QString>& appHint);
    std::optional<RunningApplication> runningApplication(const QString& appHint);
    // Once per process: asks a Chromium-family application for its web
    // content tree ("AXEnhancedUserInterface").
    void enableWebAccessibility(const RunningApplication& application);
    std::optional<AXElement> focusedElement(const AXElement& application);
    std::optional<AXElement> focusedOrMainWindow(const AXElement& application);
    // One of the first 12 children has an overlay role.
    bool hasOverlayChild(const AXElement& element);
    // Overlays and dialogs first, then the focused-or-main window, then the
    // rest in their order; the application element alone when it lists none.
    std::vector<AXElement> orderedAppChildren(const AXElement& application);
    std::optional<BatchedNodeAttributes> batchedAttributes(const AXElement& element);
    Rect appKitFrame(const Rect& accessibilityFrame);
    // Breadth first, at most 300 elements and 0.15 s, nothing queued below
    // depth 12.
    std::optional<AXElement> findWebArea(const AXElement& root);
    std::vector<AXElement> searchPredicateElements(const AXElement& root, const std::optional<QString>& searchText,
                                                   const QStringList& searchKeys, int resultsLimit);
    int menuBarChildCount(const AXElement& application);
    void flagAppWithoutAXTree(const std::optional<QString>& applicationName);
    std::optional<bool> boolAttribute(const AXElement& element, const QString& attribute);

    // Forgets the processes already switched, so that each test starts anew.
    static void resetWebAccessibilityForTesting();

    // ================= Marks =================

    struct ElementMark {
        // The role word ("button", "field", ...; "element" for any other role).
        QString role;
        QString label;
        // Global AppKit points.
        Point center;
        bool isEnabled = true;
        std::optional<AccessibilityElementReference> elementReference;
    };

    // "[button:Save] [field:Name]".
    static QString marksSummary(const std::vector<ElementMark>& marks);
    // "[1 button:Save] [2 field:Name]"; the list is remembered in the
    // registry for look-ups by number.
    QString rememberNumberedMarks(const std::vector<ElementMark>& marks);

    // The marks of the target application: window and page marks (at most
    // `limit`, in reading order), then its menu-bar marks (in reading
    // order). None when accessibility is not granted or no application is
    // found.
    std::optional<std::vector<ElementMark>> collectMarks(const std::optional<QString>& appHint, int limit);
    std::optional<ElementMark> makeMark(const AXElement& element, const BatchedNodeAttributes& attributes,
                                        const std::optional<AXElement>& focusedElement);

    // Role word + ":" + lower-cased label → the centres recorded under it.
    using MarkDeduplicationRecord = std::unordered_map<QString, std::vector<Point>>;
    // True when the mark is new (and now recorded): no mark with its key
    // lies within 30 points, and for static text none anywhere.
    static bool insertIfNewMark(const ElementMark& mark, MarkDeduplicationRecord& record);

    // Depth first from `element` at `depth` (nothing below depth 11), until
    // the deadline: a mark for every element whose role is in `roles`.
    void collectMarksInSubtree(const AXElement& element, int depth, bool isMenuBar, MonotonicTime deadline,
                               const QSet<QString>& roles, const std::optional<AXElement>& focusedElement,
                               std::vector<ElementMark>& menuBarMarks, std::vector<ElementMark>& windowMarks);

    // ================= Search =================

    struct ResolvedElement {
        // Global AppKit points.
        Rect screenFrame;
        QString role;
        // The first non-empty of title, description, value and placeholder.
        QString title;
        std::optional<QString> appBundleID;
        AXElement element;
        bool isInsideWebArea = false;
        QString placeholder;
        QString currentValue;
        QString matchedText;
    };

    struct SearchDiagnostics {
        std::optional<QString> disabledMatchTitle;
        // At most 3 distinct, non-empty texts of the best-scoring candidates.
        QStringList closestMatchedTexts;
    };

    struct FindElementResult {
        std::optional<ResolvedElement> element;
        SearchDiagnostics diagnostics;
    };

    struct ArbitrationCandidate {
        ResolvedElement element;
        int score = 0;
        bool isFocused = false;
    };

    struct ScoredCandidate {
        ResolvedElement element;
        int score = 0;
    };

    // The element of the target application that best matches `label`;
    // among nearly equal matches the one nearest `nearPoint`.
    FindElementResult findElement(const QString& label, const std::optional<QString>& appHint,
                                  std::optional<Point> nearPoint, const QSet<QString>& preferredRoles);
    // The best distinct candidates (one per frame), highest score first.
    std::vector<ArbitrationCandidate> arbitrationCandidates(const QString& label, const std::optional<QString>& appHint,
                                                            const QSet<QString>& preferredRoles, int limit);
    // Every candidate of one application in search order; the best disabled
    // match's text goes to `disabledMatchTitle`.
    std::vector<ScoredCandidate> searchApp(const AXElement& application, const QString& label,
                                           const std::optional<QString>& bundleIdentifier,
                                           const QSet<QString>& preferredRoles, int maxDepth,
                                           std::optional<QString>& disabledMatchTitle);

private:
    struct MarkWalk;
    struct Search;

    AccessibilityService& accessibility() const { return m_environment.driver.accessibility(); }
    Workspace& workspace() const { return m_environment.driver.workspace(); }
    const Clock& clock() const { return *m_environment.driver.clock; }
    bool matchesOwnBundleIdentifier(const std::optional<QString>& bundleIdentifier) const;
    bool isTerminated(const RunningApplication& application);
    std::optional<AXElement> elementAttribute(const AXElement& element, const QString& attribute);
    std::optional<std::vector<AXElement>> children(const AXElement& element);
    QString textAttribute(const AXElement& element, const QString& attribute);
    // The screens' AppKit frames and the one accessibility frames flip against.
    struct ScreenGeometry {
        std::vector<Rect> frames;
        std::optional<Rect> reference;
        Rect appKitFrame(const Rect& accessibilityFrame) const;
        bool intersectsAnyScreen(const Rect& appKitRect) const;
    };
    ScreenGeometry screenGeometry();
    std::optional<ElementMark> makeMark(const AXElement& element, const BatchedNodeAttributes& attributes,
                                        const std::optional<AXElement>& focusedElement, const ScreenGeometry& screens);
    void walkMarks(MarkWalk& walk, const AXElement& element, int depth, bool isMenuBar, MonotonicTime deadline);
    void searchNode(Search& search, const AXElement& element, int depth, bool insideWebArea);
    void considerForMatch(Search& search, const AXElement& element, const BatchedNodeAttributes& attributes,
                          bool insideWebArea);
    void searchWebArea(Search& search, const AXElement& application);

    Environment m_environment;
};

}  // namespace diruzu
