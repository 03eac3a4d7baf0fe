#include "platform/virtual/DesktopScenario.h"

#include "platform/MacKeyboard.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDesktopState.h"
#include "platform/virtual/VirtualKeyboardLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>

#include <set>
#include <string>
#include <vector>

namespace diruzu::platform::virtualdesktop {

namespace {

using json::Json;
using json::JsonDecodeError;

[[noreturn]] void fail(const std::string& path, const QString& what)
{
    throw JsonDecodeError(QStringLiteral("key \"%1\" %2").arg(json::toQString(path), what));
}

// How deep a scenario may nest objects and lists. The deepest desktop needs
// well under half of it; the builders recurse, so a deeper file is refused
// before anything of it is built.
constexpr std::size_t kDeepestNesting = 40;

void checkNesting(const Json& root)
{
    struct Pending {
        const Json* value;
        std::string path;
        std::size_t depth;
    };
    std::vector<Pending> pending{{&root, {}, 0}};
    while (!pending.empty()) {
        const Pending current = std::move(pending.back());
        pending.pop_back();
        if (!current.value->is_structured())
            continue;
        if (current.depth >= kDeepestNesting)
            fail(current.path, QStringLiteral("nests deeper than %1 levels").arg(kDeepestNesting));
        if (current.value->is_array()) {
            for (std::size_t i = 0; i < current.value->size(); ++i)
                pending.push_back({&(*current.value)[i], json::indexPath(current.path, i), current.depth + 1});
        } else {
            for (auto it = current.value->begin(); it != current.value->end(); ++it)
                pending.push_back({&it.value(), json::joinPath(current.path, it.key()), current.depth + 1});
        }
    }
}

// Refuses keys a section does not know, so a misspelt key is not silently
// ignored.
void checkKeys(const Json& object, std::initializer_list<const char*> allowed, const std::string& path)
{
    json::expectObject(object, path);
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* key : allowed)
            known = known || it.key() == key;
        if (!known)
            fail(json::joinPath(path, it.key()), QStringLiteral("is not a known key"));
    }
}

// An app's sound: {"state": "playing" | "paused" | "stopped", "rms",
// "keepsStreamOpenWhilePaused", "respondsToMediaKey", "reactionDelay"}.
std::optional<VirtualProcessAudio> readProcessAudio(const Json& app, const std::string& appPath)
{
    const Json* definition = json::optionalObject(app, "audio", appPath);
    if (!definition)
        return std::nullopt;
    const std::string path = json::joinPath(appPath, "audio");
    checkKeys(*definition, {"state", "rms", "keepsStreamOpenWhilePaused", "respondsToMediaKey", "reactionDelay"}, path);
    VirtualProcessAudio audio;
    const std::string state = json::optionalString(*definition, "state", path).value_or("stopped");
    if (state == "playing")
        audio.state = VirtualProcessAudio::State::playing;
    else if (state == "paused")
        audio.state = VirtualProcessAudio::State::paused;
    else if (state != "stopped")
        fail(json::joinPath(path, "state"), QStringLiteral("must be \"playing\", \"paused\" or \"stopped\""));
    audio.levelRMS = json::optionalNumber(*definition, "rms", path).value_or(audio.levelRMS);
    if (audio.levelRMS < 0)
        fail(json::joinPath(path, "rms"), QStringLiteral("is negative"));
    audio.keepsStreamOpenWhilePaused =
        json::optionalBool(*definition, "keepsStreamOpenWhilePaused", path).value_or(false);
    audio.respondsToMediaKey = json::optionalBool(*definition, "respondsToMediaKey", path).value_or(true);
    audio.reactionDelaySeconds = json::optionalNumber(*definition, "reactionDelay", path).value_or(0);
    if (audio.reactionDelaySeconds < 0)
        fail(json::joinPath(path, "reactionDelay"), QStringLiteral("is negative"));
    return audio;
}

// [x, y, width, height] with non-negative sizes.
Rect readRect(const Json& object, const char* key, const std::string& path)
{
    const std::string at = json::joinPath(path, key);
    const Json& value = json::requireArray(object, key, path);
    if (value.size() != 4)
        fail(at, QStringLiteral("must be [x, y, width, height]"));
    double numbers[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number())
            fail(json::indexPath(at, i), QStringLiteral("is not a number"));
        numbers[i] = value[i].get<double>();
    }
    if (numbers[2] < 0 || numbers[3] < 0)
        fail(at, QStringLiteral("has a negative width or height"));
    return Rect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

// An optional list of strings; absent gives an empty list.
QStringList readStringList(const Json& object, const char* key, const std::string& path)
{
    QStringList result;
    const Json* list = json::optionalArray(object, key, path);
    if (!list)
        return result;
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (!(*list)[i].is_string())
            fail(json::indexPath(json::joinPath(path, key), i), QStringLiteral("is not a string"));
        result << json::toQString((*list)[i].get<std::string>());
    }
    return result;
}

std::optional<Point> readOptionalPoint(const Json& object, const char* key, const std::string& path)
{
    const Json* value = json::optionalArray(object, key, path);
    if (!value)
        return std::nullopt;
    const std::string at = json::joinPath(path, key);
    if (value->size() != 2 || !(*value)[0].is_number() || !(*value)[1].is_number())
        fail(at, QStringLiteral("must be [x, y]"));
    return Point{(*value)[0].get<double>(), (*value)[1].get<double>()};
}

// A text, Boolean, integer or floating-point JSON value as either value type.
template <typename Value>
std::optional<Value> readScalar(const Json& value)
{
    if (value.is_string())
        return Value(json::toQString(value.get<std::string>()));
    if (value.is_boolean())
        return Value(value.get<bool>());
    if (value.is_number_integer())
        return Value(value.get<std::int64_t>());
    if (value.is_number())
        return Value(value.get<double>());
    return std::nullopt;
}

AXValue readAXValue(const Json& value, const std::string& path)
{
    if (auto scalar = readScalar<AXValue>(value))
        return *scalar;
    fail(path, QStringLiteral("must be a string, number or Boolean"));
}

PropertyValue readProperty(const Json& value, const std::string& path)
{
    if (auto scalar = readScalar<PropertyValue>(value))
        return *scalar;
    if (value.is_null())
        return PropertyValue();
    if (value.is_array()) {
        PropertyList list;
        for (std::size_t i = 0; i < value.size(); ++i)
            list.push_back(readProperty(value[i], json::indexPath(path, i)));
        return list;
    }
    PropertyDictionary dictionary;
    for (auto it = value.begin(); it != value.end(); ++it)
        dictionary[json::toQString(it.key())] = readProperty(it.value(), json::joinPath(path, it.key()));
    return dictionary;
}

// Keys a shortcut names by name, with the key code and the characters a Mac
// gives them.
struct ScenarioNamedKey {
    const char* name;
    std::uint16_t code;
    char16_t character;
};
constexpr ScenarioNamedKey kScenarioNamedKeys[] = {
    {"return", mackeyboard::keycode::returnKey, u'\r'},
    {"tab", mackeyboard::keycode::tab, u'\t'},
    {"delete", mackeyboard::keycode::deleteKey, 0x7f},
    {"escape", mackeyboard::keycode::escape, 0x1b},
};

const ScenarioNamedKey* scenarioNamedKey(const QString& name)
{
    for (const ScenarioNamedKey& key : kScenarioNamedKeys) {
        if (name == QLatin1String(key.name))
            return &key;
    }
    return nullptr;
}

// "cmd+shift+n" → ("n", Command|Shift); "return" names its key; "ctrl+option"
// only when a chord may be modifiers alone.
std::pair<QString, EventFlags> readShortcut(const std::string& text, const std::string& path, bool requiresKey = true)
{
    const QStringList parts = json::toQString(text).toLower().split(QLatin1Char('+'));
    EventFlags flags = 0;
    QString key;
    for (const QString& part : parts) {
        if (part == QLatin1String("cmd") || part == QLatin1String("command"))
            flags |= eventflags::command;
        else if (part == QLatin1String("shift"))
            flags |= eventflags::shift;
        else if (part == QLatin1String("option") || part == QLatin1String("alt"))
            flags |= eventflags::option;
        else if (part == QLatin1String("ctrl") || part == QLatin1String("control"))
            flags |= eventflags::control;
        else if ((part.size() == 1 || scenarioNamedKey(part)) && key.isEmpty())
            key = part;
        else
            fail(path, QStringLiteral("is not a shortcut such as \"cmd+n\""));
    }
    if (key.isEmpty() && requiresKey)
        fail(path, QStringLiteral("has no key"));
    return {key, flags};
}

void checkReactions(const Json& reactions, const std::string& path);

void checkElements(const Json& elements, const std::string& path);

void checkWindowDefinition(const Json& definition, const std::string& path)
{
    checkKeys(definition,
              {"id", "title", "frame", "layer", "alpha", "minimized", "visible", "spaces", "desktopElement",
               "ignoresMouse", "chrome", "subrole", "elements", "focused", "number", "missingKeys", "entryOverrides",
               "document", "filename"},
              path);
}

void checkReactions(const Json& reactions, const std::string& path)
{
    json::expectArray(reactions, path);
    for (std::size_t i = 0; i < reactions.size(); ++i) {
        const std::string at = json::indexPath(path, i);
        const Json& reaction = json::expectObject(reactions[i], at);
        if (reaction.size() != 1)
            fail(at, QStringLiteral("must hold exactly one reaction"));
        const std::string kind = reaction.begin().key();
        const Json& argument = reaction.begin().value();
        const std::string argumentPath = json::joinPath(at, kind);
        if (kind == "setValue") {
            checkKeys(argument, {"element", "value"}, argumentPath);
            json::requireString(argument, "element", argumentPath);
            if (!argument.contains("value"))
                fail(json::joinPath(argumentPath, "value"), QStringLiteral("is missing"));
            readAXValue(argument.at("value"), json::joinPath(argumentPath, "value"));
        } else if (kind == "setTitle") {
            checkKeys(argument, {"window", "title"}, argumentPath);
            json::requireString(argument, "window", argumentPath);
            json::requireString(argument, "title", argumentPath);
        } else if (kind == "openWindow") {
            checkWindowDefinition(argument, argumentPath);
            readRect(argument, "frame", argumentPath);
            if (const Json* inner = json::optionalArray(argument, "elements", argumentPath))
                checkElements(*inner, json::joinPath(argumentPath, "elements"));
        } else if (kind == "openSheet") {
            checkKeys(argument, {"window", "id", "height", "elements"}, argumentPath);
            json::requireString(argument, "window", argumentPath);
            json::optionalString(argument, "id", argumentPath);
            json::optionalNumber(argument, "height", argumentPath);
            if (const Json* inner = json::optionalArray(argument, "elements", argumentPath))
                checkElements(*inner, json::joinPath(argumentPath, "elements"));
        } else if (kind == "send") {
            checkKeys(argument, {"field", "into"}, argumentPath);
            json::requireString(argument, "field", argumentPath);
            json::requireString(argument, "into", argumentPath);
        } else if (kind == "play") {
            checkKeys(argument, {"element", "seconds"}, argumentPath);
            json::requireString(argument, "element", argumentPath);
            const double seconds = json::requireNumber(argument, "seconds", argumentPath);
            if (!(seconds >= 0 && seconds <= 3600))
                fail(json::joinPath(argumentPath, "seconds"), QStringLiteral("must be from 0 to 3600"));
        } else if (kind == "closeWindow" || kind == "remove" || kind == "focus" || kind == "navigate") {
            if (!argument.is_string())
                fail(argumentPath, QStringLiteral("is not a string"));
        } else {
            fail(argumentPath, QStringLiteral("is not a known reaction"));
        }
    }
}

const std::initializer_list<const char*> kElementKeys = {"id",          "role",
                                                         "subrole",     "title",
                                                         "description", "value",
                                                         "help",        "placeholder",
                                                         "identifier",  "url",
                                                         "frame",       "enabled",
                                                         "hidden",      "default",
                                                         "cancel",      "focused",
                                                         "selected",    "min",
                                                         "max",         "step",
                                                         "content",     "scrollBar",
                                                         "onPress",     "onReturn",
                                                         "actions",     "settable",
                                                         "attributes",  "shortcut",
                                                         "children",    "scrollBehaviour",
                                                         "document",    "filename",
                                                         "contextMenu", "focusAfterClicks",
                                                         "writes",      "video"};

// A context menu's items: element definitions whose role defaults to a menu
// item (their frames are given when the menu opens).
Json readContextMenu(const Json& definition, const std::string& path)
{
    const Json* items = json::optionalArray(definition, "contextMenu", path);
    if (!items)
        return Json();
    const std::string menuPath = json::joinPath(path, "contextMenu");
    Json normalised = Json::array();
    for (std::size_t i = 0; i < items->size(); ++i) {
        Json item = json::expectObject((*items)[i], json::indexPath(menuPath, i));
        if (!item.contains("role"))
            item["role"] = "AXMenuItem";
        normalised.push_back(std::move(item));
    }
    checkElements(normalised, menuPath);
    return normalised;
}

void checkElements(const Json& elements, const std::string& path)
{
    json::expectArray(elements, path);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::string at = json::indexPath(path, i);
        checkKeys(elements[i], kElementKeys, at);
        if (const Json* children = json::optionalArray(elements[i], "children", at))
            checkElements(*children, json::joinPath(at, "children"));
        if (const Json* reactions = json::optionalArray(elements[i], "onPress", at))
            checkReactions(*reactions, json::joinPath(at, "onPress"));
        if (const Json* reactions = json::optionalArray(elements[i], "onReturn", at))
            checkReactions(*reactions, json::joinPath(at, "onReturn"));
        readContextMenu(elements[i], at);
    }
}

ElementKey buildElement(VirtualDesktopState& desktop, ElementKey parent, const Json& definition, Point origin,
                        const std::string& path)
{
    checkKeys(definition, kElementKeys, path);
    VirtualElement element;
    element.scenarioId = json::toQString(json::optionalString(definition, "id", path).value_or(""));
    const QString role = json::toQString(json::requireString(definition, "role", path));
    element.attributes[QStringLiteral("AXRole")] = role;
    const auto text = [&](const char* key, const char* attribute) {
        if (auto value = json::optionalString(definition, key, path))
            element.attributes[QString::fromLatin1(attribute)] = json::toQString(*value);
    };
    text("subrole", "AXSubrole");
    text("title", "AXTitle");
    text("description", "AXDescription");
    text("help", "AXHelp");
    text("placeholder", "AXPlaceholderValue");
    text("identifier", "AXIdentifier");
    // What a document window or file item reports of its file: "AXDocument"
    // is a file URL text, "AXFilename" a path or a name.
    text("document", "AXDocument");
    text("filename", "AXFilename");
    if (auto url = json::optionalString(definition, "url", path))
        element.attributes[QStringLiteral("AXURL")] = QUrl(json::toQString(*url));
    if (definition.contains("value"))
        element.attributes[QStringLiteral("AXValue")] =
            readAXValue(definition.at("value"), json::joinPath(path, "value"));
    else if (isTextRole(role))
        element.attributes[QStringLiteral("AXValue")] = QString();
    else if (role == QLatin1String("AXCheckBox") || role == QLatin1String("AXRadioButton"))
        element.attributes[QStringLiteral("AXValue")] = std::int64_t(0);
    if (auto enabled = json::optionalBool(definition, "enabled", path))
        element.attributes[QStringLiteral("AXEnabled")] = *enabled;
    if (auto selected = json::optionalBool(definition, "selected", path))
        element.attributes[QStringLiteral("AXSelected")] = *selected;
    if (auto minimum = json::optionalNumber(definition, "min", path))
        element.attributes[QStringLiteral("AXMinValue")] = *minimum;
    if (auto maximum = json::optionalNumber(definition, "max", path))
        element.attributes[QStringLiteral("AXMaxValue")] = *maximum;
    element.step = json::optionalNumber(definition, "step", path).value_or(1);
    if (definition.contains("frame")) {
        const Rect relative = readRect(definition, "frame", path);
        element.frameTopLeft = relative.offsetBy(origin.x, origin.y);
    } else {
        element.hasFrame = false;
    }
    element.isHidden = json::optionalBool(definition, "hidden", path).value_or(false);
    if (auto clicks = json::optionalInt(definition, "focusAfterClicks", path)) {
        if (*clicks < 1 || *clicks > 10)
            fail(json::joinPath(path, "focusAfterClicks"), QStringLiteral("must be from 1 to 10"));
        element.clicksToTakeFocus = static_cast<int>(*clicks);
    }
    if (auto writes = json::optionalString(definition, "writes", path)) {
        if (*writes == "ignore")
            element.writeBehaviour = WriteBehaviour::ignore;
        else if (*writes == "refuse")
            element.writeBehaviour = WriteBehaviour::refuse;
        else if (*writes != "normal")
            fail(json::joinPath(path, "writes"), QStringLiteral("must be \"normal\", \"ignore\" or \"refuse\""));
    }
    // A playing video: its pixels change every 100 ms for as long as the
    // desktop runs (a "play" reaction or the control stops it).
    if (json::optionalBool(definition, "video", path).value_or(false))
        element.playsUntil = MonotonicTime::max();
    element.isDefaultButton = json::optionalBool(definition, "default", path).value_or(false);
    element.isCancelButton = json::optionalBool(definition, "cancel", path).value_or(false);
    if (const Json* content = json::optionalArray(definition, "content", path)) {
        if (content->size() != 2 || !(*content)[0].is_number() || !(*content)[1].is_number())
            fail(json::joinPath(path, "content"), QStringLiteral("must be [width, height]"));
        element.contentSize = {(*content)[0].get<double>(), (*content)[1].get<double>()};
    } else {
        element.contentSize = element.frameTopLeft.size;
    }
    if (auto behaviour = json::optionalString(definition, "scrollBehaviour", path)) {
        if (*behaviour == "reversed")
            element.scrollBehaviour = ScrollBehaviour::reversed;
        else if (*behaviour == "stuck")
            element.scrollBehaviour = ScrollBehaviour::stuck;
        else if (*behaviour != "normal")
            fail(json::joinPath(path, "scrollBehaviour"),
                 QStringLiteral("must be \"normal\", \"reversed\" or \"stuck\""));
    }
    if (const Json* reactions = json::optionalArray(definition, "onPress", path)) {
        checkReactions(*reactions, json::joinPath(path, "onPress"));
        element.onPress = *reactions;
    }
    if (const Json* reactions = json::optionalArray(definition, "onReturn", path)) {
        checkReactions(*reactions, json::joinPath(path, "onReturn"));
        element.onReturn = *reactions;
    }
    element.contextMenu = readContextMenu(definition, path);
    element.extraActions = readStringList(definition, "actions", path);
    for (const QString& attribute : readStringList(definition, "settable", path))
        element.extraSettable.insert(attribute);
    if (const Json* attributes = json::optionalObject(definition, "attributes", path)) {
        for (auto it = attributes->begin(); it != attributes->end(); ++it)
            element.attributes[json::toQString(it.key())] =
                readAXValue(it.value(), json::joinPath(json::joinPath(path, "attributes"), it.key()));
    }
    if (auto shortcut = json::optionalString(definition, "shortcut", path)) {
        auto [key, flags] = readShortcut(*shortcut, json::joinPath(path, "shortcut"));
        // A menu item's key equivalent is one character.
        if (key.size() != 1)
            fail(json::joinPath(path, "shortcut"), QStringLiteral("is not a shortcut such as \"cmd+n\""));
        element.keyEquivalent = key;
        element.keyEquivalentModifiers = flags;
        element.attributes[QStringLiteral("AXMenuItemCmdChar")] = key.toUpper();
    }
    const bool focused = json::optionalBool(definition, "focused", path).value_or(false);
    const std::optional<bool> scrollBar = json::optionalBool(definition, "scrollBar", path);
    const bool givesContent = definition.contains("content");
    const ElementKey key = desktop.addElement(parent, std::move(element));
    if (const Json* children = json::optionalArray(definition, "children", path))
        scenario::buildElements(desktop, key, *children, origin, json::joinPath(path, "children"));
    if (isScrollContainerRole(role)) {
        // Without a content size, an area's content is as large as what it
        // holds: a long page scrolls to its last element.
        if (!givesContent)
            desktop.fitContentToChildren(key);
        const VirtualElement& area = desktop.elements.at(key);
        if (scrollBar.value_or(area.contentSize.height > area.frameTopLeft.height()))
            desktop.addVerticalScrollBar(key);
    }
    if (focused)
        desktop.setFocusedElement(desktop.element(key)->pid, key);
    return key;
}

Point readPoint(const Json& value, const std::string& path)
{
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
        fail(path, QStringLiteral("must be [x, y]"));
    return Point{value[0].get<double>(), value[1].get<double>()};
}

// A click's target: [x, y], a text on the screen, or {"window": title,
// "at": [x, y]}.
void readClickTarget(const Json& value, const std::string& path, ScriptedUserEvent& event)
{
    using Target = ScriptedUserEvent::Target;
    if (value.is_string()) {
        event.target = Target::text;
        event.text = json::toQString(value.get<std::string>());
        if (event.text.trimmed().isEmpty())
            fail(path, QStringLiteral("names no text"));
        return;
    }
    if (value.is_object()) {
        checkKeys(value, {"window", "at"}, path);
        event.target = Target::window;
        event.text = json::toQString(json::requireString(value, "window", path));
        if (!value.contains("at"))
            fail(json::joinPath(path, "at"), QStringLiteral("is missing"));
        event.pointTopLeft = readPoint(value.at("at"), json::joinPath(path, "at"));
        return;
    }
    event.target = Target::point;
    event.pointTopLeft = readPoint(value, path);
}

// The "user" section (ScriptedUser.h describes it); a relative microphone
// path is read from `baseFolder`.
ScriptedUser readScriptedUser(const Json& root, const QString& baseFolder)
{
    ScriptedUser user;
    const Json* section = json::optionalObject(root, "user");
    if (!section)
        return user;
    checkKeys(*section, {"microphone", "events"}, "user");
    if (auto microphone = json::optionalString(*section, "microphone", "user")) {
        const QString path = QDir(baseFolder).filePath(json::toQString(*microphone));
        auto loaded = WavAudio::load(path);
        if (!loaded.audio)
            fail("user.microphone", QStringLiteral("cannot be played: ") + loaded.error);
        user.microphoneRecording = std::move(loaded.audio);
    }
    user.snapshotFolder = baseFolder;
    const Json* events = json::optionalArray(*section, "events", "user");
    if (!events)
        return user;
    using Kind = ScriptedUserEvent::Kind;
    const std::pair<const char*, Kind> kinds[] = {
        {"hold", Kind::hold},       {"release", Kind::release},  {"press", Kind::press},   {"type", Kind::type},
        {"click", Kind::click},     {"move", Kind::move},        {"scroll", Kind::scroll}, {"drag", Kind::drag},
        {"waitFor", Kind::waitFor}, {"snapshot", Kind::snapshot}};
    for (std::size_t i = 0; i < events->size(); ++i) {
        const std::string at = json::indexPath("user.events", i);
        const Json& definition = json::expectObject((*events)[i], at);
        checkKeys(definition,
                  {"at", "hold", "release", "press", "type", "click", "move", "scroll", "drag", "waitFor", "snapshot"},
                  at);
        if (definition.size() != 2)
            fail(at, QStringLiteral("must hold \"at\" and exactly one action"));
        ScriptedUserEvent event;
        const double seconds = json::requireNumber(definition, "at", at);
        if (!(seconds >= 0))
            fail(json::joinPath(at, "at"), QStringLiteral("is negative"));
        event.at = secondsToNanoseconds(seconds);
        for (const auto& [key, kind] : kinds) {
            if (!definition.contains(key))
                continue;
            event.kind = kind;
            const std::string actionPath = json::joinPath(at, key);
            switch (kind) {
            case Kind::hold:
            case Kind::release:
            case Kind::press: {
                auto [character, flags] =
                    readShortcut(json::requireString(definition, key, at), actionPath, kind == Kind::press);
                event.modifiers = flags;
                if (const ScenarioNamedKey* named = scenarioNamedKey(character)) {
                    event.keyCode = named->code;
                    event.keyText = QString(QChar(named->character));
                } else if (!character.isEmpty()) {
                    const auto code = keyForCharacter(character.front());
                    if (!code)
                        fail(actionPath, QStringLiteral("names a key the keyboard does not have"));
                    event.keyCode = code->first;
                    event.keyText = character;
                }
                break;
            }
            case Kind::type:
            case Kind::waitFor: event.text = json::toQString(json::requireString(definition, key, at)); break;
            case Kind::click: readClickTarget(definition.at(key), actionPath, event); break;
            case Kind::move: event.pointTopLeft = *readOptionalPoint(definition, key, at); break;
            case Kind::scroll: {
                const Json& value = definition.at(key);
                if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_number()
                    || !value[2].is_number_integer())
                    fail(actionPath, QStringLiteral("must be [x, y, pixels]"));
                event.pointTopLeft = Point{value[0].get<double>(), value[1].get<double>()};
                event.scrollPixels =
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(value[2].get<std::int64_t>(), -100000, 100000));
                break;
            }
            case Kind::drag: {
                const Json& value = definition.at(key);
                if (!value.is_array() || value.size() != 2)
                    fail(actionPath, QStringLiteral("must be [[x, y], [x, y]]"));
                event.pointTopLeft = readPoint(value[0], json::indexPath(actionPath, 0));
                event.toTopLeft = readPoint(value[1], json::indexPath(actionPath, 1));
                break;
            }
            case Kind::snapshot: {
                event.text = json::toQString(json::requireString(definition, key, at));
                // A plain file name, written beside the scenario file.
                static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
                if (!plainName.match(event.text).hasMatch())
                    fail(actionPath,
                         QStringLiteral("must be a plain file name (letters, digits, \".\", \"-\", \"_\")"));
                break;
            }
            }
            // Typed text is never shown in the clear.
            event.description = kind == Kind::type
                ? QStringLiteral("type (%1 characters)").arg(event.text.size())
                : QString::fromLatin1(key) + QLatin1Char(' ') + json::toQString(definition.at(key).dump());
        }
        user.events.push_back(std::move(event));
    }
    std::stable_sort(user.events.begin(), user.events.end(),
                     [](const ScriptedUserEvent& a, const ScriptedUserEvent& b) { return a.at < b.at; });
    return user;
}

// The update component's feed and offer: {"feed": url, "availableVersion":
// "2.0", "scheduledCheckFinds": true, "automaticallyChecks": true,
// "checkIntervalSeconds": 86400}.
void readSoftwareUpdate(VirtualSoftwareUpdateState& update, const Json& definition)
{
    const std::string path = "softwareUpdate";
    checkKeys(definition,
              {"feed", "availableVersion", "scheduledCheckFinds", "automaticallyChecks", "checkIntervalSeconds"}, path);
    const QString feed = json::toQString(json::requireString(definition, "feed", path));
    if (feed.isEmpty())
        fail(json::joinPath(path, "feed"), QStringLiteral("must not be empty"));
    update.feed = feed;
    if (auto version = json::optionalString(definition, "availableVersion", path)) {
        if (version->empty())
            fail(json::joinPath(path, "availableVersion"), QStringLiteral("must not be empty"));
        update.availableVersion = json::toQString(*version);
    }
    update.scheduledCheckFinds = json::optionalBool(definition, "scheduledCheckFinds", path).value_or(true);
    update.automaticallyChecks = json::optionalBool(definition, "automaticallyChecks", path).value_or(true);
    if (auto seconds = json::optionalNumber(definition, "checkIntervalSeconds", path)) {
        if (!(*seconds >= 1) || *seconds > 365.0 * 24 * 3600)
            fail(json::joinPath(path, "checkIntervalSeconds"), QStringLiteral("must be from 1 second to a year"));
        update.checkInterval = secondsToNanoseconds(*seconds);
    }
}

void applyScenario(VirtualDesktopState& desktop, const Json& root)
{
    checkKeys(root,
              {"displays", "screenOrder", "mainScreen", "pointer", "home", "activeSpace", "permissions",
               "installedApps", "defaultHandlers", "apps", "files", "messagingTimeout", "description", "user",
               "softwareUpdate"},
              {});
    json::optionalString(root, "description");
    if (const Json* displays = json::optionalArray(root, "displays")) {
        for (std::size_t i = 0; i < displays->size(); ++i) {
            const std::string at = json::indexPath("displays", i);
            checkKeys((*displays)[i], {"id", "frame", "scale", "name", "screenNumberMissing"}, at);
            VirtualDisplay display;
            const auto id = json::requireInt((*displays)[i], "id", at);
            if (id <= 0 || id > 0xFFFFFFFFll)
                fail(json::joinPath(at, "id"), QStringLiteral("is not a display id"));
            display.id = static_cast<DisplayId>(id);
            display.frameBottomLeft = readRect((*displays)[i], "frame", at);
            display.scaleFactor = json::optionalNumber((*displays)[i], "scale", at).value_or(2);
            if (display.scaleFactor <= 0)
                fail(json::joinPath(at, "scale"), QStringLiteral("must be greater than 0"));
            display.name = json::toQString(json::optionalString((*displays)[i], "name", at).value_or("Display"));
            display.screenNumberMissing = json::optionalBool((*displays)[i], "screenNumberMissing", at).value_or(false);
            desktop.displays.push_back(display);
        }
    }
    if (const Json* order = json::optionalArray(root, "screenOrder")) {
        std::vector<DisplayId> ids;
        for (std::size_t i = 0; i < order->size(); ++i) {
            if (!(*order)[i].is_number_integer())
                fail(json::indexPath("screenOrder", i), QStringLiteral("is not a display id"));
            ids.push_back((*order)[i].get<DisplayId>());
        }
        desktop.setScreenOrder(ids);
    }
    if (auto main = json::optionalInt(root, "mainScreen"))
        desktop.mainScreen = static_cast<DisplayId>(*main);
    if (auto home = json::optionalString(root, "home"))
        desktop.setHomeDirectory(json::toQString(*home));
    if (auto space = json::optionalInt(root, "activeSpace"))
        desktop.activeSpace = static_cast<SpaceId>(*space);
    if (auto timeout = json::optionalNumber(root, "messagingTimeout"))
        desktop.systemWideTimeoutSeconds = *timeout;
    if (const Json* permissions = json::optionalObject(root, "permissions")) {
        checkKeys(*permissions, {"accessibility", "screenRecording", "microphone"}, "permissions");
        desktop.trusted = json::optionalBool(*permissions, "accessibility", "permissions").value_or(true);
        desktop.screenRecordingGranted =
            json::optionalBool(*permissions, "screenRecording", "permissions").value_or(true);
        if (auto microphone = json::optionalString(*permissions, "microphone", "permissions")) {
            if (*microphone == "authorized")
                desktop.microphone = MicrophoneAuthorization::authorized;
            else if (*microphone == "denied")
                desktop.microphone = MicrophoneAuthorization::denied;
            else if (*microphone == "notDetermined")
                desktop.microphone = MicrophoneAuthorization::notDetermined;
            else if (*microphone == "restricted")
                desktop.microphone = MicrophoneAuthorization::restricted;
            else
                fail("permissions.microphone",
                     QStringLiteral("must be \"authorized\", \"denied\", \"notDetermined\" or \"restricted\""));
        }
    }
    if (const Json* update = json::optionalObject(root, "softwareUpdate"))
        readSoftwareUpdate(desktop.softwareUpdate, *update);
    for (const QString& file : readStringList(root, "files", {}))
        desktop.addFile(file);
    if (const Json* installed = json::optionalArray(root, "installedApps")) {
        for (std::size_t i = 0; i < installed->size(); ++i) {
            const std::string at = json::indexPath("installedApps", i);
            const Json& definition = (*installed)[i];
            checkKeys(definition, {"path", "bundleId", "name", "info", "contents", "urlSchemes", "launch"}, at);
            InstalledApp app;
            app.path = json::toQString(json::requireString(definition, "path", at));
            if (!app.path.startsWith(QLatin1Char('/')) || !app.path.endsWith(QLatin1String(".app")))
                fail(json::joinPath(at, "path"), QStringLiteral("must be an absolute path ending in \".app\""));
            if (auto bundleId = json::optionalString(definition, "bundleId", at)) {
                app.bundleIdentifier = json::toQString(*bundleId);
                app.infoDictionary[QStringLiteral("CFBundleIdentifier")] = *app.bundleIdentifier;
            }
            if (auto name = json::optionalString(definition, "name", at))
                app.infoDictionary[QStringLiteral("CFBundleName")] = json::toQString(*name);
            if (const Json* info = json::optionalObject(definition, "info", at)) {
                for (auto it = info->begin(); it != info->end(); ++it)
                    app.infoDictionary[json::toQString(it.key())] =
                        readProperty(it.value(), json::joinPath(json::joinPath(at, "info"), it.key()));
            }
            app.contents = readStringList(definition, "contents", at);
            for (const QString& scheme : readStringList(definition, "urlSchemes", at))
                app.urlSchemes << scheme.toLower();
            if (const Json* launch = json::optionalObject(definition, "launch", at)) {
                const std::string launchPath = json::joinPath(at, "launch");
                checkKeys(*launch, {"completion", "error", "seconds", "app"}, launchPath);
                const std::string completion =
                    json::optionalString(*launch, "completion", launchPath).value_or("application");
                if (completion == "application")
                    app.launch.completion = LaunchBehaviour::Completion::application;
                else if (completion == "error")
                    app.launch.completion = LaunchBehaviour::Completion::error;
                else if (completion == "neither")
                    app.launch.completion = LaunchBehaviour::Completion::neither;
                else
                    fail(json::joinPath(launchPath, "completion"),
                         QStringLiteral("must be \"application\", \"error\" or \"neither\""));
                if (auto error = json::optionalString(*launch, "error", launchPath))
                    app.launch.errorDescription = json::toQString(*error);
                app.launch.launchSeconds = json::optionalNumber(*launch, "seconds", launchPath).value_or(0);
                if (const Json* running = json::optionalObject(*launch, "app", launchPath)) {
                    // Checked now by building it into a scratch desktop, so a
                    // launch later cannot meet a malformed template.
                    ManualClock scratchClock;
                    VirtualDesktopModel scratch(scratchClock);
                    scenario::buildRunningApp(*scratch.lock(), *running, json::joinPath(launchPath, "app"));
                    app.launch.runningTemplate = *running;
                }
            }
            desktop.addInstalledApp(std::move(app));
        }
    }
    if (const Json* handlers = json::optionalObject(root, "defaultHandlers")) {
        for (auto it = handlers->begin(); it != handlers->end(); ++it) {
            if (!it.value().is_string())
                fail(json::joinPath("defaultHandlers", it.key()), QStringLiteral("is not a string"));
            desktop.setDefaultApplicationForScheme(json::toQString(it.key()),
                                                   json::toQString(it.value().get<std::string>()));
        }
    }
    std::optional<ProcessId> frontmost;
    if (const Json* apps = json::optionalArray(root, "apps")) {
        for (std::size_t i = 0; i < apps->size(); ++i) {
            const std::string at = json::indexPath("apps", i);
            const ProcessId pid = scenario::buildRunningApp(desktop, (*apps)[i], at);
            if (json::optionalBool((*apps)[i], "frontmost", at).value_or(false)) {
                if (frontmost)
                    fail(json::joinPath(at, "frontmost"), QStringLiteral("is set on a second app"));
                frontmost = pid;
            }
        }
    }
    if (frontmost)
        desktop.activateApp(*frontmost, true);
    if (auto pointer = readOptionalPoint(root, "pointer", {}))
        desktop.warpPointer(*pointer);
}

}  // namespace

namespace scenario {

WindowId buildWindow(VirtualDesktopState& desktop, ProcessId pid, const Json& definition, const std::string& path)
{
    checkWindowDefinition(definition, path);
    VirtualWindow window;
    window.pid = pid;
    window.scenarioId = json::toQString(json::optionalString(definition, "id", path).value_or(""));
    if (auto number = json::optionalInt(definition, "number", path)) {
        if (*number <= 0 || *number > 0xFFFFFFFFll || desktop.window(static_cast<WindowId>(*number)))
            fail(json::joinPath(path, "number"), QStringLiteral("is not a free window number"));
        window.id = static_cast<WindowId>(*number);
    }
    window.title = json::toQString(json::optionalString(definition, "title", path).value_or(""));
    window.boundsTopLeft = readRect(definition, "frame", path);
    window.layer = json::optionalInt(definition, "layer", path).value_or(0);
    window.alpha = json::optionalNumber(definition, "alpha", path).value_or(1);
    window.isMinimized = json::optionalBool(definition, "minimized", path).value_or(false);
    window.isVisible = json::optionalBool(definition, "visible", path).value_or(true);
    window.isDesktopElement = json::optionalBool(definition, "desktopElement", path).value_or(false);
    window.ignoresMouseEvents = json::optionalBool(definition, "ignoresMouse", path).value_or(false);
    const std::string chrome = json::optionalString(definition, "chrome", path).value_or("titled");
    if (chrome != "titled" && chrome != "plain" && chrome != "none")
        fail(json::joinPath(path, "chrome"), QStringLiteral("must be \"titled\", \"plain\" or \"none\""));
    window.chrome = json::toQString(chrome);
    if (auto subrole = json::optionalString(definition, "subrole", path)) {
        if (*subrole != "AXStandardWindow" && *subrole != "AXDialog" && *subrole != "AXSystemDialog"
            && *subrole != "AXFloatingWindow")
            fail(json::joinPath(path, "subrole"),
                 QStringLiteral("must be \"AXStandardWindow\", \"AXDialog\", \"AXSystemDialog\" or "
                                "\"AXFloatingWindow\""));
        window.subrole = json::toQString(*subrole);
    }
    if (const Json* spaces = json::optionalArray(definition, "spaces", path)) {
        window.spaces.clear();
        for (std::size_t i = 0; i < spaces->size(); ++i) {
            if (!(*spaces)[i].is_number_unsigned())
                fail(json::indexPath(json::joinPath(path, "spaces"), i), QStringLiteral("is not a Space id"));
            window.spaces.push_back((*spaces)[i].get<SpaceId>());
        }
    }
    for (const QString& key : readStringList(definition, "missingKeys", path))
        window.removedEntryKeys.insert(key);
    if (const Json* overrides = json::optionalObject(definition, "entryOverrides", path)) {
        for (auto it = overrides->begin(); it != overrides->end(); ++it)
            window.entryOverrides[json::toQString(it.key())] =
                readProperty(it.value(), json::joinPath(json::joinPath(path, "entryOverrides"), it.key()));
    }
    const Point origin = window.boundsTopLeft.origin;
    const bool focused = json::optionalBool(definition, "focused", path).value_or(false);
    const WindowId id = desktop.addWindow(std::move(window));
    const VirtualWindow* added = desktop.window(id);
    if (const Json* elements = json::optionalArray(definition, "elements", path)) {
        if (!added->element)
            fail(json::joinPath(path, "elements"), QStringLiteral("needs a window of a running app"));
        buildElements(desktop, added->element, *elements, origin, json::joinPath(path, "elements"));
    }
    if (focused) {
        if (VirtualApp* owner = desktop.app(pid))
            owner->focusedWindow = id;
    }
    if (added->element) {
        VirtualElement& windowElement = desktop.elements.at(added->element);
        if (auto document = json::optionalString(definition, "document", path))
            windowElement.attributes[QStringLiteral("AXDocument")] = json::toQString(*document);
        if (auto filename = json::optionalString(definition, "filename", path))
            windowElement.attributes[QStringLiteral("AXFilename")] = json::toQString(*filename);
    }
    return id;
}

void buildElements(VirtualDesktopState& desktop, ElementKey parent, const Json& elements, Point originTopLeft,
                   const std::string& path)
{
    json::expectArray(elements, path);
    for (std::size_t i = 0; i < elements.size(); ++i)
        buildElement(desktop, parent, elements[i], originTopLeft, json::indexPath(path, i));
}

ProcessId buildRunningApp(VirtualDesktopState& desktop, const Json& definition, const std::string& path,
                          std::optional<ProcessId> pid)
{
    checkKeys(definition,
              {"pid",
               "name",
               "bundleId",
               "path",
               "executable",
               "policy",
               "self",
               "frontmost",
               "hidden",
               "finishedLaunching",
               "responseDelay",
               "ignoresActivation",
               "refusesTermination",
               "refusesEnhancedUserInterface",
               "refusesManualAccessibility",
               "menus",
               "windows",
               "browser",
               "audio",
               "silentToAccessibility",
               "dropsTypedKeys",
               "refusesScripting",
               "selection",
               "listeningPorts"},
              path);
    VirtualApp app;
    if (pid)
        app.pid = *pid;
    else if (auto given = json::optionalInt(definition, "pid", path)) {
        if (*given <= 0 || *given > 0x7FFFFFFF || desktop.app(static_cast<ProcessId>(*given)))
            fail(json::joinPath(path, "pid"), QStringLiteral("is not a free process id"));
        app.pid = static_cast<ProcessId>(*given);
    }
    app.name = json::toQString(json::requireString(definition, "name", path));
    if (auto bundleId = json::optionalString(definition, "bundleId", path))
        app.bundleIdentifier = json::toQString(*bundleId);
    if (auto bundlePath = json::optionalString(definition, "path", path))
        app.bundlePath = json::toQString(*bundlePath);
    if (auto executable = json::optionalString(definition, "executable", path))
        app.executablePath = json::toQString(*executable);
    else if (app.bundlePath)
        app.executablePath = *app.bundlePath + QStringLiteral("/Contents/MacOS/") + app.name;
    const std::string policy = json::optionalString(definition, "policy", path).value_or("regular");
    if (policy == "regular")
        app.activationPolicy = ActivationPolicy::regular;
    else if (policy == "accessory")
        app.activationPolicy = ActivationPolicy::accessory;
    else if (policy == "prohibited")
        app.activationPolicy = ActivationPolicy::prohibited;
    else
        fail(json::joinPath(path, "policy"), QStringLiteral("must be \"regular\", \"accessory\" or \"prohibited\""));
    app.isSelf = json::optionalBool(definition, "self", path).value_or(false);
    json::optionalBool(definition, "frontmost", path);
    app.isHidden = json::optionalBool(definition, "hidden", path).value_or(false);
    app.isFinishedLaunching = json::optionalBool(definition, "finishedLaunching", path).value_or(true);
    app.responseDelaySeconds = json::optionalNumber(definition, "responseDelay", path).value_or(0);
    app.ignoresActivation = json::optionalBool(definition, "ignoresActivation", path).value_or(false);
    app.refusesTermination = json::optionalBool(definition, "refusesTermination", path).value_or(false);
    app.windowsSilentToAccessibility = json::optionalBool(definition, "silentToAccessibility", path).value_or(false);
    app.dropsTypedKeys = json::optionalBool(definition, "dropsTypedKeys", path).value_or(false);
    app.refusesScripting = json::optionalBool(definition, "refusesScripting", path).value_or(false);
    app.scriptSelection = readStringList(definition, "selection", path);
    if (const Json* ports = json::optionalArray(definition, "listeningPorts", path)) {
        for (std::size_t i = 0; i < ports->size(); ++i) {
            const Json& port = (*ports)[i];
            if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
                fail(json::indexPath(json::joinPath(path, "listeningPorts"), i), QStringLiteral("is not a TCP port"));
            app.listeningPorts.push_back(port.get<int>());
        }
    }
    if (auto code = json::optionalInt(definition, "refusesEnhancedUserInterface", path))
        app.enhancedUserInterfaceResult = static_cast<AXError>(*code);
    if (auto code = json::optionalInt(definition, "refusesManualAccessibility", path))
        app.manualAccessibilityResult = static_cast<AXError>(*code);
    const Json* browser = json::optionalObject(definition, "browser", path);
    if (browser) {
        const std::string browserPath = json::joinPath(path, "browser");
        checkKeys(*browser, {"addressField", "webArea", "pages", "url"}, browserPath);
        json::requireString(*browser, "addressField", browserPath);
        json::requireString(*browser, "webArea", browserPath);
        if (const Json* pages = json::optionalArray(*browser, "pages", browserPath)) {
            for (std::size_t i = 0; i < pages->size(); ++i) {
                const std::string pagePath = json::indexPath(json::joinPath(browserPath, "pages"), i);
                checkKeys((*pages)[i], {"url", "title", "elements", "contentHeight", "loadSeconds", "reportsURL"},
                          pagePath);
                json::requireString((*pages)[i], "url", pagePath);
                json::optionalString((*pages)[i], "title", pagePath);
                json::optionalNumber((*pages)[i], "contentHeight", pagePath);
                json::optionalNumber((*pages)[i], "loadSeconds", pagePath);
                json::optionalBool((*pages)[i], "reportsURL", pagePath);
                if (const Json* elements = json::optionalArray((*pages)[i], "elements", pagePath))
                    checkElements(*elements, json::joinPath(pagePath, "elements"));
            }
        }
        json::optionalString(*browser, "url", browserPath);
        app.browser = *browser;
    }
    const std::optional<VirtualProcessAudio> audio = readProcessAudio(definition, path);
    const ProcessId added = desktop.addApp(std::move(app));
    if (audio)
        desktop.setProcessAudio(added, audio);
    if (const Json* menus = json::optionalArray(definition, "menus", path)) {
        const ElementKey menuBar = desktop.app(added)->menuBar;
        for (std::size_t i = 0; i < menus->size(); ++i) {
            const std::string at = json::indexPath(json::joinPath(path, "menus"), i);
            checkKeys((*menus)[i], {"title", "items", "frame", "listedWhenClosed"}, at);
            VirtualElement menu;
            menu.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXMenuBarItem");
            menu.attributes[QStringLiteral("AXTitle")] = json::toQString(json::requireString((*menus)[i], "title", at));
            // A menu title has a place in the bar only when the scenario
            // gives one (global top-left points).
            menu.hasFrame = (*menus)[i].contains("frame");
            if (menu.hasFrame)
                menu.frameTopLeft = readRect((*menus)[i], "frame", at);
            const ElementKey menuKey = desktop.addElement(menuBar, std::move(menu));
            if (const Json* items = json::optionalArray((*menus)[i], "items", at)) {
                VirtualElement list;
                list.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXMenu");
                list.hasFrame = false;
                // A closed menu: hidden whole, or (as AppKit lists them)
                // present with its items but no visible children.
                if (json::optionalBool((*menus)[i], "listedWhenClosed", at).value_or(false))
                    list.listsNoVisibleChildren = true;
                else
                    list.isHidden = true;
                const ElementKey listKey = desktop.addElement(menuKey, std::move(list));
                for (std::size_t j = 0; j < items->size(); ++j) {
                    const std::string itemPath = json::indexPath(json::joinPath(at, "items"), j);
                    Json item = (*items)[j];
                    json::expectObject(item, itemPath);
                    if (!item.contains("role"))
                        item["role"] = "AXMenuItem";
                    buildElement(desktop, listKey, item, {}, itemPath);
                }
            }
        }
    }
    if (const Json* windows = json::optionalArray(definition, "windows", path)) {
        for (std::size_t i = 0; i < windows->size(); ++i)
            buildWindow(desktop, added, (*windows)[i], json::indexPath(json::joinPath(path, "windows"), i));
    }
    if (browser) {
        if (auto url = json::optionalString(*browser, "url", json::joinPath(path, "browser")))
            desktop.navigate(added, json::toQString(*url));
    }
    return added;
}

}  // namespace scenario

QString defaultDesktopScenarioPath()
{
    // Without an application object (tools, benchmarks) the running
    // executable is found through /proc.
    const QString folder = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    return QDir(folder).filePath(QStringLiteral("resources/desktops/default.json"));
}

namespace {

DesktopScenarioLoad loadFromText(const QByteArray& text, const QString& sourceName, const QString& baseFolder,
                                 Clock& clock)
{
    DesktopScenarioLoad result;
    try {
        const Json root = json::parseStrict(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        checkNesting(root);
        auto desktop = std::make_unique<VirtualMac>(clock);
        applyScenario(*desktop->model().lock(), root);
        result.user = readScriptedUser(root, baseFolder);
        result.desktop = std::move(desktop);
    } catch (const JsonDecodeError& error) {
        result = DesktopScenarioLoad();
        result.error = sourceName + QStringLiteral(": ") + describeError(error);
    } catch (const Json::exception& error) {
        result = DesktopScenarioLoad();
        result.error = sourceName + QStringLiteral(": ") + QString::fromUtf8(error.what());
    }
    return result;
}

}  // namespace

DesktopScenarioLoad loadDesktopScenarioText(const QByteArray& text, const QString& sourceName, Clock& clock)
{
    return loadFromText(text, sourceName, QDir::currentPath(), clock);
}

DesktopScenarioLoad loadDesktopScenario(const QString& path, Clock& clock)
{
    const QString file = path.isEmpty() ? defaultDesktopScenarioPath() : path;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        DesktopScenarioLoad result;
        result.error = file + QStringLiteral(": cannot be read (") + input.errorString() + QStringLiteral(")");
        return result;
    }
    return loadFromText(input.readAll(), file, QFileInfo(file).absolutePath(), clock);
}

}  // namespace diruzu::platform::virtualdesktop
