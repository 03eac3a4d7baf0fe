#pragma once

// Reads the tree text of an app-state snapshot back into elements, and
// answers two questions from it: the readable text of the page (or window)
// it describes, and the elements that match a CSS-like selector, with HTML
// tag names mapped to accessibility roles. Stateless; nothing throws.

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace diruzu {

class AXPageReader {
public:
    struct Element {
        QString role;
        QString title;
        QString value;
        QString description;
        // The element's index in its snapshot; absent when the line has none.
        std::optional<std::int64_t> index;
        friend bool operator==(const Element&, const Element&) = default;
    };

    // One line of tree text; nothing for a line that is not an element line.
    static std::optional<Element> parseLine(const QString& line);
    // The readable lines, consecutive repeats dropped, joined by line feeds.
    static QString pageText(const QString& treeText);
    // The elements whose role the selector stands for, in line order.
    static std::vector<Element> query(const QString& selector, const QString& treeText);
    // The roles a selector's tag stands for; empty means every role.
    static std::set<QString> roles(const QString& selector);
};

}  // namespace diruzu
