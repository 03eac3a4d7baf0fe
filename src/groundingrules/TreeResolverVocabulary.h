#pragma once

// The small fixed vocabulary the accessibility tree resolver reads other
// applications' trees with: the role word that names an element's role in
// the numbered marks, the role sets that decide which elements are searched,
// marked or typed into, the top-level children that come first, and the
// attributes read together in one batched call.

#include <QSet>
#include <QString>
#include <QStringList>

namespace diruzu {

class TreeResolverVocabulary {
public:
    TreeResolverVocabulary() = delete;

    // "AXButton" → "button", "AXRow" → "cell", ... exact, case-sensitive
    // comparison; any other role (the empty one too) gives "element".
    static QString roleWord(const QString& role);
    // Copies of the grounding rules' actionable and text-input roles.
    static const QSet<QString>& actionableRoles();
    static const QSet<QString>& textInputRoles();
    // "AXPopover", "AXSheet", "AXDialog".
    static const QSet<QString>& overlayRoles();
    // "AXDialog", "AXSystemDialog", "AXFloatingWindow", "AXSystemFloatingWindow".
    static const QSet<QString>& dialogSubroles();
    // The 9 attributes of one batched read, in the order the answers come back.
    static const QStringList& batchedAttributeNames();
    // "AXUIElementsForSearchPredicate".
    static const QString& searchPredicateAttribute();
};

}  // namespace diruzu
