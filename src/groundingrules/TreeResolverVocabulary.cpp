#include "groundingrules/TreeResolverVocabulary.h"

#include "groundingrules/GroundingRules.h"

#include <QHash>

namespace diruzu {

QString TreeResolverVocabulary::roleWord(const QString& role)
{
    static const QHash<QString, QString> words = {
        {"AXButton", "button"},     {"AXMenuButton", "button"}, {"AXMenuBarItem", "menu"},  {"AXMenu", "menu"},
        {"AXMenuItem", "item"},     {"AXTab", "tab"},           {"AXCheckBox", "checkbox"}, {"AXRadioButton", "radio"},
        {"AXTextField", "field"},   {"AXTextArea", "field"},    {"AXComboBox", "field"},    {"AXLink", "link"},
        {"AXPopUpButton", "popup"}, {"AXSlider", "slider"},     {"AXImage", "image"},       {"AXCell", "cell"},
        {"AXRow", "cell"},          {"AXStaticText", "text"},
    };
    return words.value(role, QStringLiteral("element"));
}

const QSet<QString>& TreeResolverVocabulary::actionableRoles()
{
    static const QSet<QString> roles = GroundingRules::actionableRoles();
    return roles;
}

const QSet<QString>& TreeResolverVocabulary::textInputRoles()
{
    static const QSet<QString> roles = GroundingRules::textInputRoles();
    return roles;
}

const QSet<QString>& TreeResolverVocabulary::overlayRoles()
{
    static const QSet<QString> roles = {"AXPopover", "AXSheet", "AXDialog"};
    return roles;
}

const QSet<QString>& TreeResolverVocabulary::dialogSubroles()
{
    static const QSet<QString> roles = {"AXDialog", "AXSystemDialog", "AXFloatingWindow", "AXSystemFloatingWindow"};
    return roles;
}

const QStringList& TreeResolverVocabulary::batchedAttributeNames()
{
    static const QStringList names = {"AXRole",     "AXTitle", "AXDescription",      "AXValue",  "AXHelp",
                                      "AXPosition", "AXSize",  "AXPlaceholderValue", "AXEnabled"};
    return names;
}

const QString& TreeResolverVocabulary::searchPredicateAttribute()
{
    static const QString name = QStringLiteral("AXUIElementsForSearchPredicate");
    return name;
}

}  // namespace diruzu
